#ifndef CARGOHOLD_UI_WRAPENGINE_H
#define CARGOHOLD_UI_WRAPENGINE_H

#include <wx/string.h>

#include <map>
#include <memory>
#include <vector>

class wxObject;
class wxSizer;
class wxSize;
class wxWindow;

// Measures texts for the wrap engine in one fixed font.
class CTextMeasurer {
public:
    virtual ~CTextMeasurer() = default;
    virtual int GetTextWidth(const wxString& text) = 0;
};

// What the start-up check of the layout cache compares with the recorded values.
struct CLayoutCacheInputs {
    wxString buildDate;
    wxString buildTime;
    wxString resourcesDir; // ends with a separator
    wxString localesDir;   // ends with a separator; empty when no catalogs were found
    wxString languageCode; // empty without a locale ("default" in the file)
    wxString fontDescription;
    int testTextWidth = 0;
    int testTextHeight = 0;
    bool kioskMode2 = false;
};

// Breaks the long single-line texts of dialog resources into lines so each dialog gets a pleasant shape:
// one text to a width, every static text of a sizer tree to a width, or a search for the width that brings
// a dialog closest to a width-to-height ratio, remembered per dialog and language in "layout.xml". Word-wise
// wrapping breaks at blanks (and inside URLs after "/", "?", "&"); character-wise wrapping, for Chinese and
// Japanese, between characters except before certain punctuation. Every dialog carries one; the
// application owns another. GUI thread only.
class CWrapEngine {
public:
    enum { WrapFailed = 1, WrapApplied = 2 };

    // The mode of the current language.
    CWrapEngine();
    explicit CWrapEngine(bool charWrap);
    virtual ~CWrapEngine();
    CWrapEngine(const CWrapEngine&) = delete;
    CWrapEngine& operator=(const CWrapEngine&) = delete;

    void CheckLanguage();
    bool IsCharWrap() const { return m_charWrap; }

    // Wraps text in place so no line is wider than maxLength. Word-wise it always succeeds; character-wise
    // it fails, leaving the text as it was, when a character or the last line cannot be fitted.
    bool WrapText(CTextMeasurer& measurer, wxString& text, unsigned long maxLength);

    // Removes the line breaks: blanks in their place, none between two Chinese lines or before a
    // parenthesised mnemonic when chinese is set.
    static wxString UnwrapText(const wxString& text, bool chinese);
    // For the current language.
    static wxString UnwrapText(const wxString& text);

    // Window operations (wrapengine_windows.cpp, in the window library).
    bool WrapText(wxWindow* parent, wxString& text, unsigned long maxLength);
    bool WrapLabelById(wxWindow* parent, int id, unsigned long maxLength);
    int WrapSizer(wxSizer* sizer, int max);
    bool WrapWindows(std::vector<wxWindow*>& windows, const char* name, const wxSize& canvas, const wxSize& minimum,
                     double ratio);
    bool WrapWindow(wxWindow* window, const char* name, const wxSize& canvas, const wxSize& minimum, double ratio);
    void UnwrapSizer(wxSizer* sizer);
    // Measures the toolkit's control font and checks the cache (below) with it.
    static bool LoadCache();

    // The layout cache "layout.xml" in the settings directory (layoutcache.cpp). Widths are per layout name
    // and current language; an empty name reads 0 and stores nothing.
    static int LoadCachedWidth(const char* name);
    static void SaveCachedWidth(const char* name, int width);
    static void ClearCache();
    // The start-up check: drops every language's widths after a new build or changed resource files, the
    // current language's after another font, text extent or catalog. Messages wait until the lock is gone.
    static bool ValidateCache(const CLayoutCacheInputs& inputs);
    // Whether the cache is read and written this run.
    static bool UseCache() { return s_useCache; }
    // As at program start (tests).
    static void ResetUseCache() { s_useCache = true; }

    // The sentence measured to notice another font or text extent.
    static const wchar_t* const cacheTestText;

protected:
    bool WrapTextWords(CTextMeasurer& measurer, wxString& text, unsigned long maxLength);
    bool WrapTextByCharacters(CTextMeasurer& measurer, wxString& text, unsigned long maxLength);
    bool IsPunctuation(wxUniChar c) const;

    std::map<unsigned int, int> m_charWidths;
    bool m_charWrap = false;
    const wchar_t* m_punctuation = nullptr;
    // The font of every measurement, taken from the first window measured with (a wxFont).
    wxObject* m_font = nullptr;

    static bool s_useCache;
};

#endif
