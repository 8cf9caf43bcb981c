#ifndef CARGOHOLD_UI_LOCALCONFLICT_H
#define CARGOHOLD_UI_LOCALCONFLICT_H

#include <wx/string.h>

#include <optional>

// One local file or folder about to be copied or moved onto a name that exists already.
struct CLocalConflict {
    wxString source;
    wxString target;
    bool sourceIsDir = false;
    bool targetIsDir = false;
    // False when overwriting is no choice: a file and a folder never replace each other, and a moved folder
    // never replaces one.
    bool canOverwrite = true;
};

// Asks the user what to do about one conflict (the window implements it with a dialog). GUI thread only.
class CLocalConflictAsker {
public:
    enum Action { overwrite, skip, rename };
    struct Answer {
        Action action = skip;
        // The new name in the target's folder, for rename.
        wxString newName{};
        // Applies the action to the further conflicts of the same drop.
        bool always = false;
    };
    virtual ~CLocalConflictAsker() = default;
    virtual Answer Ask(const CLocalConflict& conflict) = 0;
};

// Decides, for one drop of local files onto a local folder, where each file or folder goes: the target when it
// is free, else what the user answered (remembered for the rest of the drop when "always" was ticked). Without
// an asker existing targets are skipped. GUI thread only.
class CLocalConflictResolver {
public:
    explicit CLocalConflictResolver(CLocalConflictAsker* asker) : m_asker(asker) {}

    struct Decision {
        // Empty: leave this one out.
        wxString destination;
        // The destination exists and is to be replaced.
        bool replace = false;
    };
    // copyInto: a copied folder whose target is a folder is merged into it (conflicts inside are asked one by one).
    Decision Resolve(const wxString& source, const wxString& target, bool sourceIsDir, bool copyInto);

    // "name (1).ext", "name (2).ext", ... the first that does not exist beside target.
    static wxString FreeName(const wxString& target);
    // A new name the user typed is used when it is a plain name (no "/", not "." or "..") that is free.
    static bool IsUsableNewName(const wxString& name);

private:
    CLocalConflictAsker* m_asker;
    std::optional<CLocalConflictAsker::Action> m_always;
};

#endif
