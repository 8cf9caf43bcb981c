#include "uilaunchvalues.h"

bool LaunchFullInterface = false;
wxString LaunchLanguage = L"zh_CN";
