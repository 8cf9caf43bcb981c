/*
 * Defines both launch values with the defaults that hold until they are overwritten.
 */
#include "app/uilaunchvalues.h"

bool LaunchFullInterface = false;
wxString LaunchLanguage = L"zh_CN";
