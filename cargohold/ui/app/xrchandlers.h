#ifndef CARGOHOLD_UI_XRCHANDLERS_H
#define CARGOHOLD_UI_XRCHANDLERS_H

#include <wx/gdicmn.h>
#include <wx/xrc/xh_menu.h>
#include <wx/xrc/xmlres.h>

class wxToolBar;

// The size the toolbar's tool bitmaps are made in; (-1, -1), the toolkit's default, until the toolbar sets it
// before it loads itself. Process-wide, GUI thread only.
wxSize GetToolbarIconSize();
void SetToolbarIconSize(const wxSize& size);

// Builds "wxMenuBar" resources into the object the resource system made from the resource's subclass (the
// client's own menu bar), or into a plain menu bar when there is none. GUI thread, while resources load.
class wxMenuBarXmlHandlerEx : public wxMenuBarXmlHandler {
public:
    wxObject* DoCreateResource() override;

private:
    wxDECLARE_DYNAMIC_CLASS(wxMenuBarXmlHandlerEx);
};

// A complete "wxToolBar" resource handler whose tool bitmaps are asked at the toolbar icon size and which makes
// that size the bar's bitmap size, so the theme's large icons are used as drawn. GUI thread, while resources
// load.
class wxToolBarXmlHandlerEx : public wxXmlResourceHandler {
public:
    wxToolBarXmlHandlerEx();

    wxObject* DoCreateResource() override;
    bool CanHandle(wxXmlNode* node) override;

private:
    bool m_isInside = false;
    wxToolBar* m_toolbar = nullptr;
};

#endif
