/*
 * Turns menu bar and toolbar nodes of XRC resources into live wx objects, with tool bitmaps asked
 * at one process-wide icon size. The toolbar handler works recursively: for the bar node it
 * creates the window, marks itself as inside that bar and hands the child nodes back to the
 * resource system, which calls the same handler again for tools and separators. Those calls add to
 * the remembered bar and return it. The icon size has to be set before a bar is loaded, since it
 * is read while the nodes are processed.
 */
#include "app/xrchandlers.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/xml/xml.h>

namespace {

wxSize toolbarIconSize(-1, -1);

// Either coordinate at -1 counts as unset, so a size such as (24, -1) is ignored as a whole.
bool IconSizeSet() {
    return toolbarIconSize.x != -1 && toolbarIconSize.y != -1;
}

} // namespace

wxSize GetToolbarIconSize() {
    return toolbarIconSize;
}

void SetToolbarIconSize(const wxSize& size) {
    toolbarIconSize = size;
}

wxIMPLEMENT_DYNAMIC_CLASS(wxMenuBarXmlHandlerEx, wxMenuBarXmlHandler);

wxObject* wxMenuBarXmlHandlerEx::DoCreateResource() {
    const long style = GetStyle();
    wxMenuBar* menuBar = m_instance ? wxDynamicCast(m_instance, wxMenuBar) : nullptr;
    if (!menuBar)
        menuBar = new wxMenuBar(style);
    // The menus are created with this bar as their parent, which is how the menu handler knows
    // where to append them.
    CreateChildren(menuBar);
    if (m_parentAsWindow) {
        if (wxFrame* frame = wxDynamicCast(m_parent, wxFrame))
            frame->SetMenuBar(menuBar);
    }
    return menuBar;
}

// A style name has to be registered here before GetStyle can turn it into its flag when a bar is
// read.
wxToolBarXmlHandlerEx::wxToolBarXmlHandlerEx() {
    XRC_ADD_STYLE(wxTB_FLAT);
    XRC_ADD_STYLE(wxTB_DOCKABLE);
    XRC_ADD_STYLE(wxTB_VERTICAL);
    XRC_ADD_STYLE(wxTB_HORIZONTAL);
    // Gone from the toolkit; still accepted by name with its old value, which the bar ignores.
    AddStyle(L"wxTB_3DBUTTONS", 16);
    XRC_ADD_STYLE(wxTB_TEXT);
    XRC_ADD_STYLE(wxTB_NOICONS);
    XRC_ADD_STYLE(wxTB_NODIVIDER);
    XRC_ADD_STYLE(wxTB_NOALIGN);
    XRC_ADD_STYLE(wxTB_HORZ_LAYOUT);
    XRC_ADD_STYLE(wxTB_HORZ_TEXT);
    XRC_ADD_STYLE(wxTB_TOP);
    XRC_ADD_STYLE(wxTB_LEFT);
    XRC_ADD_STYLE(wxTB_RIGHT);
    XRC_ADD_STYLE(wxTB_BOTTOM);
    AddWindowStyles();
}

// Tools and separators are claimed only while a bar's children are being created; elsewhere they
// have no bar to go to.
bool wxToolBarXmlHandlerEx::CanHandle(wxXmlNode* node) {
    if (!m_isInside)
        return IsOfClass(node, L"wxToolBar");
    return IsOfClass(node, L"tool") || IsOfClass(node, L"separator");
}

wxObject* wxToolBarXmlHandlerEx::DoCreateResource() {
    if (m_class == L"tool") {
        if (!m_toolbar)
            return nullptr;
        const wxSize size = IconSizeSet() ? toolbarIconSize : wxDefaultSize;
        if (HasParam(L"pos")) {
            // An old-style tool placed by coordinates: the bar places it itself, at the default bitmap size.
            m_toolbar->AddTool(GetID(), wxString(), GetBitmap(L"bitmap", wxART_TOOLBAR),
                               GetBitmap(L"bitmap2", wxART_TOOLBAR), GetBool(L"toggle") ? wxITEM_CHECK : wxITEM_NORMAL,
                               GetText(L"tooltip"), GetText(L"longhelp"));
        } else {
            wxItemKind kind = wxITEM_NORMAL;
            if (GetBool(L"radio"))
                kind = wxITEM_RADIO;
            // Toggle wins over radio.
            if (GetBool(L"toggle"))
                kind = wxITEM_CHECK;
            m_toolbar->AddTool(GetID(), GetText(L"label"), GetBitmap(L"bitmap", wxART_TOOLBAR, size),
                               GetBitmap(L"bitmap2", wxART_TOOLBAR, size), kind, GetText(L"tooltip"),
                               GetText(L"longhelp"));
            if (GetBool(L"disabled"))
                m_toolbar->EnableTool(GetID(), false);
        }
        return m_toolbar;
    }
    if (m_class == L"separator") {
        if (!m_toolbar)
            return nullptr;
        m_toolbar->AddSeparator();
        return m_toolbar;
    }

    const long style = GetStyle(L"style", wxNO_BORDER | wxTB_HORIZONTAL);
    wxToolBar* toolbar = m_instance ? wxDynamicCast(m_instance, wxToolBar) : nullptr;
    if (!toolbar)
        toolbar = new wxToolBar;
    toolbar->Create(m_parentAsWindow, GetID(), GetPosition(), GetSize(), style, GetName());
    // A set icon size beats the resource's own: with (32, 32) set, a bitmapsize of 16,16 is not
    // used. The size has to reach the bar before the tools are realized.
    const wxSize bitmapSize = IconSizeSet() ? toolbarIconSize : GetSize(L"bitmapsize");
    if (bitmapSize != wxDefaultSize)
        toolbar->SetToolBitmapSize(bitmapSize);
    const wxSize margins = GetSize(L"margins");
    if (!(margins == wxDefaultSize))
        toolbar->SetMargins(margins.x, margins.y);
    const long packing = GetLong(L"packing", -1);
    if (packing != -1)
        toolbar->SetToolPacking(packing);
    const long separation = GetLong(L"separation", -1);
    if (separation != -1)
        toolbar->SetToolSeparation(separation);
    if (HasParam(L"bg"))
        toolbar->SetBackgroundColour(GetColour(L"bg"));

    wxXmlNode* children = GetParamNode(L"object");
    if (!children)
        children = GetParamNode(L"object_ref");
    if (!children)
        return toolbar;

    // CanHandle and the tool branches read these two members during the loop; both are reset
    // afterwards so the handler can take the next bar.
    m_isInside = true;
    m_toolbar = toolbar;
    for (wxXmlNode* node = children; node; node = node->GetNext()) {
        if (node->GetType() != wxXML_ELEMENT_NODE)
            continue;
        // The bar's own parameters, such as bg or margins, are siblings of the tools and are
        // passed over.
        if (node->GetName() != L"object" && node->GetName() != L"object_ref")
            continue;
        wxObject* created = CreateResFromNode(node, toolbar, nullptr);
        // A control among the tools (anything but a tool or a separator, which return the bar itself).
        wxControl* control = created != toolbar ? wxDynamicCast(created, wxControl) : nullptr;
        if (control)
            toolbar->AddControl(control);
    }
    m_isInside = false;
    m_toolbar = nullptr;

    // Realize lays out the tools added above, so it comes after the loop.
    toolbar->Realize();
    if (m_parentAsWindow && !GetBool(L"dontattachtoframe")) {
        if (wxFrame* frame = wxDynamicCast(m_parent, wxFrame))
            frame->SetToolBar(toolbar);
    }
    return toolbar;
}
