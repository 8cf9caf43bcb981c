/*
 * Loads the main toolbar from its resource, takes a fixed set of tools off it and keeps the rest
 * in step with the program. Load registers the toolbar for state events and options; afterwards
 * HandleStateEvent and OnOptionChanged carry each change to a tool through the small Set and
 * Toggle helpers. Tools that are off the bar are owned by m_stashedTools and can be put back by
 * id. The helpers pass over a tool that is off the bar, so its state has to be set again once it
 * returns.
 */
#include "mainframe/toolbar.h"

#include "app/options.h"
#include "app/themeprovider.h"
#include "app/xrchandlers.h"
#include "filters/filtermanager.h"
#include "mainframe/mainframe.h"
#include "mainframe/menucommandlogic.h"
#include "mainframe/stashpositions.h"
#include "queue/queue.h"
#include "state/listingcomparer.h"

#include <wx/xrc/xmlres.h>

// Supplies the class information that the wxDynamicCast in Load tests.
wxIMPLEMENT_DYNAMIC_CLASS(CToolBar, wxToolBar);

// No context is given here because Load registers the handler with the registry itself.
// m_mainFrame also stays null until Load sets it.
CToolBar::CToolBar() : CStateEventHandler(nullptr) {}

// RemoveTool passes ownership to the caller, so the toolkit's toolbar no longer deletes these
// tools and this class has to.
CToolBar::~CToolBar() {
    for (auto& entry : m_stashedTools)
        delete entry.second;
    m_stashedTools.clear();
}

CToolBar* CToolBar::Load(CMainFrame* mainFrame) {
    COptions* options = COptions::Instance();
    const int sizeClass =
        CMenuCommandLogic::IconSizeClass(options ? options->GetOptionText(OPTION_THEME_ICONSIZE) : wxString());
    // Must come before LoadObject, which builds the toolbar and its bitmaps in the size set here.
    SetToolbarIconSize(CThemeProvider::GetIconSize(sizeClass));

    wxObject* loaded = wxXmlResource::Get()->LoadObject(mainFrame, L"ID_TOOLBAR", L"wxToolBar");
    CToolBar* toolbar = wxDynamicCast(loaded, CToolBar);
    if (!toolbar) {
        // An object of another class may already be a child of the frame, so it is destroyed
        // rather than left behind.
        if (wxWindow* window = wxDynamicCast(loaded, wxWindow))
            window->Destroy();
        return nullptr;
    }
    toolbar->m_mainFrame = mainFrame;

    CContextStateRegistry& registry = CContextStateRegistry::Get();
    // HandleStateEvent receives only what is registered here, so a new case there needs its kind
    // in one of these calls.
    for (t_state_notification kind :
         {STATENOTIFY_REMOTE_IDLE, STATENOTIFY_SERVER, STATENOTIFY_SYNC_BROWSE, STATENOTIFY_COMPARISON})
        registry.RegisterHandler(toolbar, kind, true, true);
    registry.RegisterHandler(toolbar, STATENOTIFY_FILTERS_CHANGED, true, false);
    registry.RegisterHandler(toolbar, STATENOTIFY_QUEUE_PROCESSING, false, false);
    registry.RegisterHandler(toolbar, STATENOTIFY_CURRENT_CONTEXT, false, false);

    // The same pairing holds between this list and the cases of OnOptionChanged.
    for (unsigned int option : {OPTION_SHOW_MESSAGELOG, OPTION_SHOW_QUEUE, OPTION_SHOW_TREE_LOCAL,
                                OPTION_SHOW_TREE_REMOTE, OPTION_MESSAGELOG_POSITION})
        toolbar->RegisterOption(option);

    // The first toggle states are set while all tools are still on the bar; after the stashing
    // below, these calls would skip the tools taken off.
    toolbar->SetToolToggled("ID_TOOLBAR_FILTER", CFilterManager().HasEnabledFilters(false));
    toolbar->ToggleFromOption("ID_TOOLBAR_LOGVIEW", OPTION_SHOW_MESSAGELOG);
    toolbar->ToggleFromOption("ID_TOOLBAR_QUEUEVIEW", OPTION_SHOW_QUEUE);
    toolbar->ToggleFromOption("ID_TOOLBAR_LOCALTREEVIEW", OPTION_SHOW_TREE_LOCAL);
    toolbar->ToggleFromOption("ID_TOOLBAR_REMOTETREEVIEW", OPTION_SHOW_TREE_REMOTE);

    // This client offers the trees, the queue and queue processing on its toolbar, and the site manager with
    // its Sites menu unless the remote-assistance service started it.
    for (const char* tool : {"ID_TOOLBAR_LOGVIEW", "ID_TOOLBAR_FILTER", "ID_TOOLBAR_FIND", "ID_TOOLBAR_DISCONNECT",
                             "ID_TOOLBAR_CANCEL", "ID_TOOLBAR_RECONNECT", "ID_TOOLBAR_COMPARISON",
                             "ID_TOOLBAR_SYNCHRONIZED_BROWSING"})
        toolbar->StashTool(XRCID(tool));
    if (mainFrame->IsReducedInterface())
        toolbar->StashTool(XRCID("ID_TOOLBAR_SITEMANAGER"));
    toolbar->Realize();
    return toolbar;
}

void CToolBar::SetToolEnabled(const char* tool, bool enable) {
    // A stashed tool is not found and the request is dropped, not remembered, so callers may name
    // any tool without checking first.
    if (FindById(XRCID(tool)))
        wxToolBar::EnableTool(XRCID(tool), enable);
}

void CToolBar::SetToolToggled(const char* tool, bool toggle) {
    if (FindById(XRCID(tool)))
        wxToolBar::ToggleTool(XRCID(tool), toggle);
}

// Any value other than 0 shows the tool as pressed.
void CToolBar::ToggleFromOption(const char* tool, unsigned int option) {
    SetToolToggled(tool, OptionNumber(option) != 0);
}

// Works from the current context, not from the one an event came with, and changes nothing when
// there is none. Connected and idle enables Disconnect and Find; connected and busy enables Cancel
// instead. Reconnect needs no connection, an idle remote side and a last server with a host.
void CToolBar::RefreshToolStates() {
    CContextState* state = CContextStateRegistry::Get().GetCurrentContext();
    if (!state)
        return;
    const bool connected = state->GetServer() != nullptr;
    const bool idle = state->IsRemoteIdle();
    SetToolEnabled("ID_TOOLBAR_DISCONNECT", connected && idle);
    SetToolEnabled("ID_TOOLBAR_CANCEL", connected && !idle);
    SetToolEnabled("ID_TOOLBAR_COMPARISON", connected);
    SetToolEnabled("ID_TOOLBAR_SYNCHRONIZED_BROWSING", connected);
    SetToolEnabled("ID_TOOLBAR_FIND", connected && idle);
    SetToolToggled("ID_TOOLBAR_COMPARISON", state->GetComparer() && state->GetComparer()->IsComparing());
    SetToolToggled("ID_TOOLBAR_SYNCHRONIZED_BROWSING", state->GetSyncBrowse());
    SetToolEnabled("ID_TOOLBAR_RECONNECT", !connected && idle && !state->GetLastServer().GetHost().empty());
}

void CToolBar::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&, const void*) {
    switch (kind) {
    case STATENOTIFY_FILTERS_CHANGED:
        SetToolToggled("ID_TOOLBAR_FILTER", CFilterManager().HasEnabledFilters(false));
        break;
    case STATENOTIFY_REMOTE_IDLE:
    case STATENOTIFY_SERVER:
    case STATENOTIFY_CURRENT_CONTEXT:
        RefreshToolStates();
        break;
    case STATENOTIFY_SYNC_BROWSE:
        // The state may be null here, which shows the tool as not pressed.
        SetToolToggled("ID_TOOLBAR_SYNCHRONIZED_BROWSING", state && state->GetSyncBrowse());
        break;
    case STATENOTIFY_COMPARISON:
        SetToolToggled("ID_TOOLBAR_COMPARISON", state && state->GetComparer() && state->GetComparer()->IsComparing());
        break;
    case STATENOTIFY_QUEUE_PROCESSING:
        SetToolToggled("ID_TOOLBAR_PROCESSQUEUE",
                       m_mainFrame && m_mainFrame->GetQueueView() && m_mainFrame->GetQueueView()->IsActive());
        break;
    default:
        break;
    }
}

void CToolBar::OnOptionChanged(unsigned int option) {
    switch (option) {
    case OPTION_SHOW_TREE_LOCAL:
        ToggleFromOption("ID_TOOLBAR_LOCALTREEVIEW", option);
        break;
    case OPTION_SHOW_TREE_REMOTE:
        ToggleFromOption("ID_TOOLBAR_REMOTETREEVIEW", option);
        break;
    case OPTION_SHOW_QUEUE:
        ToggleFromOption("ID_TOOLBAR_QUEUEVIEW", option);
        break;
    case OPTION_SHOW_MESSAGELOG:
        ToggleFromOption("ID_TOOLBAR_LOGVIEW", option);
        break;
    case OPTION_MESSAGELOG_POSITION:
        if (OptionNumber(option) == 2) {
            StashTool(XRCID("ID_TOOLBAR_LOGVIEW"));
        } else {
            // Toggle changes made while the tool was off the bar were skipped, so its state is
            // read from the option again once it is back. Both stash calls return false and change
            // nothing when the tool is already where it should be.
            UnstashTool(XRCID("ID_TOOLBAR_LOGVIEW"));
            ToggleFromOption("ID_TOOLBAR_LOGVIEW", OPTION_SHOW_MESSAGELOG);
        }
        break;
    default:
        break;
    }
}

bool CToolBar::StashTool(int id) {
    // The position has to be read before RemoveTool, which takes the tool out of the count.
    const int shown = GetToolPos(id);
    if (shown == wxNOT_FOUND)
        return false;
    wxToolBarToolBase* tool = RemoveTool(id);
    if (!tool)
        return false;
    // Shown positions shift with each removal: with tools A, B, C, taking off A and then B finds
    // each of them at position 0. The key is therefore worked out from the position together with
    // the tools already stashed.
    const int key = StashKeyForShownPosition(m_stashedTools, shown);
    if (auto existing = m_stashedTools.find(key); existing != m_stashedTools.end())
        delete existing->second;
    m_stashedTools[key] = tool;
    return true;
}

bool CToolBar::UnstashTool(int id) {
    for (auto entry = m_stashedTools.begin(); entry != m_stashedTools.end(); ++entry) {
        if (entry->second->GetId() != id)
            continue;
        // The position is computed while the entry is still in the map, because the helper reads
        // the map. InsertTool gives the tool back to the toolbar, and Realize is needed for it to
        // appear.
        InsertTool(ShownPositionForStashKey(m_stashedTools, entry->first), entry->second);
        Realize();
        // Erasing drops only the pointer, as the toolbar owns the tool again. The iterator is
        // invalid from here on, so the loop must not continue.
        m_stashedTools.erase(entry);
        return true;
    }
    return false;
}
