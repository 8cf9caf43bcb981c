#include "sitestoretestsupport.h"
