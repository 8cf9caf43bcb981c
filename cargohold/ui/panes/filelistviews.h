#ifndef CARGOHOLD_UI_FILELISTVIEWS_H
#define CARGOHOLD_UI_FILELISTVIEWS_H

// The remote pane's list, under the name the tab code includes.
#include "panes/remotelistview.h"

#endif
