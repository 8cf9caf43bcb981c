// The window operations of CWrapEngine: measuring with a window's font, wrapping the static texts of sizer
// trees, and the search for the wrap width that gives a dialog its wanted shape.
#include "app/wrapengine.h"

#include "app/builddetails.h"
#include "app/currentlanguage.h"
#include "app/options.h"
#include "app/startupdirs.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>

namespace {

// Measures with the engine's font through the window the caller gave.
class CWindowMeasurer : public CTextMeasurer {
public:
    // Holds the font by reference, so a measurer must not outlive the engine's font; WrapText
    // builds one on the stack for a single call.
    CWindowMeasurer(wxWindow* window, const wxFont& font) : m_window(window), m_font(font) {}
    int GetTextWidth(const wxString& text) override {
        int width = 0;
        int height = 0;
        // Passing the font explicitly overrides the window's own, so labels in windows with
        // different fonts are still measured alike.
        m_window->GetTextExtent(text, &width, &height, nullptr, nullptr, &m_font);
        return width;
    }

private:
    wxWindow* m_window;
    const wxFont& m_font;
};

// Answers null for a null parent, which WrapLabelById then reports as false.
wxWindow* FindById(wxWindow* parent, int id) {
    if (!parent)
        return nullptr;
    if (parent->GetId() == id)
        return parent;
    return parent->FindWindow(id);
}

// Size hints set when the dialog was loaded keep its unwrapped width; the caller sets new ones afterwards.
void FitNarrower(wxWindow* window, wxSizer* sizer) {
    window->SetMinSize(wxDefaultSize);
    sizer->Fit(window);
}

} // namespace

// Picks the font on the first call, then hands over to the overload that breaks the text through
// the CTextMeasurer interface and so needs no window. The parent must not be null.
bool CWrapEngine::WrapText(wxWindow* parent, wxString& text, unsigned long maxLength) {
    if (!m_font)
        m_font = new wxFont(parent->GetFont());
    CWindowMeasurer measurer(parent, *static_cast<wxFont*>(m_font));
    return WrapText(measurer, text, maxLength);
}

// Answers false when the id is unknown, when it belongs to something other than a static text, and
// when the wrap fails; the label then stays as it was.
bool CWrapEngine::WrapLabelById(wxWindow* parent, int id, unsigned long maxLength) {
    wxStaticText* text = dynamic_cast<wxStaticText*>(FindById(parent, id));
    if (!text)
        return false;
    wxString label = text->GetLabel();
    const bool wrapped = WrapText(parent, label, maxLength);
    if (wrapped)
        text->SetLabel(label);
    return wrapped;
}

// Wraps in place the static texts that reach beyond max pixels from the window's left edge, and
// descends into notebooks and nested sizers. It reads the positions of the last layout, so Layout
// must have run before. The result is a bit set: 0 means no label changed and nothing failed,
// while 3 means some labels were already changed when a later item failed, so a caller that wants
// the old labels back must call UnwrapSizer even after a failure.
int CWrapEngine::WrapSizer(wxSizer* sizer, int max) {
    if (max <= 0)
        return WrapFailed;
    int result = 0;
    for (wxSizerItem* item : sizer->GetChildren()) {
        // Hidden items take no room in the layout, so their size must not count against max.
        if (!item->IsShown())
            continue;
        const int rb = (item->GetFlag() & wxRIGHT) ? item->GetBorder() : 0;
        const int lb = (item->GetFlag() & wxLEFT) ? item->GetBorder() : 0;
        wxSize minimum = item->GetMinSize();
        // A minimum of -1 has not been worked out yet; the comparison below needs real numbers.
        if (minimum.x == -1 || minimum.y == -1)
            minimum = item->CalcMin();
        // An x of 10, a minimum width of 250 and borders of 5 on both sides give 270, which fits a
        // max of 300.
        if (minimum.x + item->GetPosition().x + lb + rb <= max)
            continue;

        const wxRect rect = item->GetRect();
        // Check boxes, radio buttons and choices that are too wide cannot be wrapped and fail the
        // whole attempt; other kinds of window are passed over.
        if (wxWindow* window = item->GetWindow()) {
            if (wxStaticText* text = dynamic_cast<wxStaticText*>(window)) {
                // A text with two pixels or less to its right is left alone. Otherwise it gets the
                // room after its x, less the border and two spare pixels: max 300, x 10 and a
                // right border of 5 give 283.
                if (max - rect.x - rb <= 2)
                    continue;
                wxString label = text->GetLabel();
                if (!WrapText(text, label, static_cast<unsigned long>(max - std::max(rect.x, 0) - rb - 2)))
                    return result | WrapFailed;
                text->SetLabel(label);
                result |= WrapApplied;
            } else if (wxNotebook* book = dynamic_cast<wxNotebook*>(window)) {
                // The book's width beyond its widest page is decoration that the pages cannot use.
                // With max 400, book x 10, page x 4, right border 5, book width 500 and widest
                // page 490, a page gets 400 - 10 - 4 - 5 - 500 + 490 = 371.
                int widest = 0;
                for (size_t i = 0; i < book->GetPageCount(); ++i)
                    widest = std::max(widest, book->GetPage(i)->GetSize().x);
                for (size_t i = 0; i < book->GetPageCount(); ++i) {
                    wxWindow* page = book->GetPage(i);
                    if (!page->GetSizer())
                        continue;
                    result |=
                        WrapSizer(page->GetSizer(), max - rect.x - page->GetPosition().x - rb - rect.width + widest);
                    if (result & WrapFailed)
                        return result;
                }
            } else if (dynamic_cast<wxCheckBox*>(window) || dynamic_cast<wxRadioButton*>(window) ||
                       dynamic_cast<wxChoice*>(window))
                return result | WrapFailed;
        } else if (wxSizer* nested = item->GetSizer()) {
            // Just the right side is taken off, because positions inside the nested sizer count
            // from the same window edge as out here.
            int border = 0;
            if (wxStaticBoxSizer* boxSizer = dynamic_cast<wxStaticBoxSizer*>(nested)) {
                int top = 0;
                boxSizer->GetStaticBox()->GetBordersForSizer(&top, &border);
            }
            result |= WrapSizer(nested, max - rb - border);
            if (result & WrapFailed)
                return result;
        }
    }
    return result;
}

// Undoes WrapSizer by joining the lines of the static texts, those of hidden items and notebook
// pages included. A label that had line breaks before it was wrapped loses them too.
void CWrapEngine::UnwrapSizer(wxSizer* sizer) {
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (wxWindow* window = item->GetWindow()) {
            if (wxStaticText* text = dynamic_cast<wxStaticText*>(window))
                text->SetLabel(UnwrapText(text->GetLabel()));
            else if (wxNotebook* book = dynamic_cast<wxNotebook*>(window))
                for (size_t i = 0; i < book->GetPageCount(); ++i)
                    if (wxSizer* pageSizer = book->GetPage(i)->GetSizer())
                        UnwrapSizer(pageSizer);
        } else if (wxSizer* nested = item->GetSizer())
            UnwrapSizer(nested);
    }
}

bool CWrapEngine::WrapWindow(wxWindow* window, const char* name, const wxSize& canvas, const wxSize& minimum,
                             double ratio) {
    std::vector<wxWindow*> windows{window};
    return WrapWindows(windows, name, canvas, minimum, ratio);
}

// Takes the remembered width if there is one, otherwise bisects for the width that brings the
// shape closest to ratio. The windows share one wrap width, and the largest width and height among
// them make up the shape. The vector may come back shorter, since windows drop out during the
// search.
bool CWrapEngine::WrapWindows(std::vector<wxWindow*>& windows, const char* name, const wxSize& canvas,
                              const wxSize& minimum, double ratio) {
    const int cached = LoadCachedWidth(name);
    if (cached) {
        for (wxWindow* window : windows) {
            wxSizer* sizer = window->GetSizer();
            if (!sizer)
                continue;
            // WrapSizer needs valid positions, hence this first Layout; the second takes in the
            // wrapped labels before the window shrinks.
            sizer->Layout();
            WrapSizer(sizer, cached);
            sizer->Layout();
            FitNarrower(window, sizer);
        }
        return true;
    }

    // The search erases entries from the caller's vector, but the final pass has to reach the full
    // set.
    const std::vector<wxWindow*> all = windows;
    int maxW = minimum.x;
    int maxH = minimum.y;
    for (wxWindow* window : windows) {
        wxSizer* sizer = window->GetSizer();
        if (!sizer)
            return false;
        sizer->Layout();
        const wxSize size = sizer->GetMinSize();
        maxW = std::max(maxW, size.x);
        maxH = std::max(maxH, size.y);
    }
    // Wrapping makes a dialog narrower and taller, so one already at or below ratio stays
    // unwrapped and no width is stored. A dialog of 900 by 300 without canvas has 3.0 and, for a
    // ratio of 2, goes on to the search.
    const double current = static_cast<double>(maxW + canvas.x) / (canvas.y + maxH);
    if (current <= ratio)
        return true;

    // For 900 by 300 without canvas, low is 300 and the first width tried is 600. Until a round
    // comes closer, best is the unwrapped width.
    int low = std::min(maxW, maxH);
    if (low > canvas.x)
        low -= canvas.x;
    int high = maxW;
    int best = maxW;
    double bestDiff = current - ratio;
    int width = (low + maxW) / 2;

    // Puts back the labels of the windows tried in this round, so the next try starts from
    // unwrapped texts. A round that stopped early has fewer records than windows, and the untried
    // rest is not touched. Pruning drops windows that needed no wrapping; it is asked for when the
    // next width is no smaller, where they would need none either. After an erase the next window
    // has moved to index i, so i must stay.
    auto unwrap = [&](const std::vector<int>& records, bool prune) {
        size_t i = 0;
        for (int flags : records) {
            if (i >= windows.size())
                break;
            wxSizer* sizer = windows[i]->GetSizer();
            UnwrapSizer(sizer);
            sizer->Layout();
            if (prune && flags == 0)
                windows.erase(windows.begin() + static_cast<long>(i));
            else
                ++i;
        }
    };

    // Each round wraps at width and compares the resulting shape. For ratio 2, if width 600 gives
    // 580 by 400, r is 1.45: best and low become 580 and the next width is (900 + 580) / 2 = 740.
    for (;;) {
        std::vector<int> records;
        int accW = minimum.x;
        int accH = minimum.y;
        for (wxWindow* window : windows) {
            wxSizer* sizer = window->GetSizer();
            const int flags = WrapSizer(sizer, width);
            if (flags & WrapApplied)
                sizer->Layout();
            records.push_back(flags);
            const wxSize size = sizer->GetMinSize();
            accW = std::max(accW, size.x);
            accH = std::max(accH, size.y);
            // One window that fails or stays wider than width settles the round, so the others
            // need no try.
            if ((flags & WrapFailed) || width < size.x)
                break;
        }
        // The windows did not get down to this width, so the search goes on between it and high,
        // and ends once the two are within four pixels.
        if (width < accW) {
            unwrap(records, true);
            if (high - width <= 4)
                break;
            low = width;
            width = (high + width) / 2;
            continue;
        }
        const double r = static_cast<double>(canvas.x + accW) / (canvas.y + accH);
        bool stop = false;
        if (ratio > r) {
            unwrap(records, true);
            if (ratio - r < bestDiff) {
                bestDiff = ratio - r;
                best = accW;
            }
            // Lines seldom fill the width exactly, so accW may lie below it. When accW would not
            // raise low, width does, which keeps the range shrinking.
            low = low >= accW ? width : accW;
        } else if (ratio == r) {
            unwrap(records, false);
            best = accW;
            stop = true;
        } else {
            unwrap(records, false);
            if (r - ratio < bestDiff) {
                bestDiff = r - ratio;
                best = accW;
            }
            // The width really reached becomes the new upper end; if it already was, another round
            // would gain nothing.
            if (high == accW)
                stop = true;
            high = accW;
        }
        if (stop || high - low <= 1)
            break;
        width = (high + low) / 2;
    }

    // The rounds have put the labels back, so best is applied to unwrapped texts here.
    for (wxWindow* window : all) {
        wxSizer* sizer = window->GetSizer();
        if (WrapSizer(sizer, best) & WrapApplied) {
            sizer->Layout();
            FitNarrower(window, sizer);
        }
    }
    // Lets a later call with the same name take the short path at the top.
    SaveCachedWidth(name, best);
    return true;
}

bool CWrapEngine::LoadCache() {
    CLayoutCacheInputs inputs;
    inputs.buildDate = CBuildDetails::GetBuildDateString();
    inputs.buildTime = CBuildDetails::GetBuildTimeString();
    inputs.resourcesDir = CStartupDirs::GetResourcesDir();
    inputs.localesDir = CStartupDirs::GetLocalesDir();
    // An empty directory means no catalogs and has to stay empty, so the separator is added to a
    // real path only.
    if (!inputs.localesDir.empty() && !inputs.localesDir.EndsWith(L"/"))
        inputs.localesDir += L"/";
    inputs.languageCode = GetCurrentLanguageCode();
    COptions* options = COptions::Instance();
    // Without an options object the flag stays false.
    inputs.kioskMode2 = options && options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2;

    // A frame never shown, to measure the control font as dialogs get it.
    wxFrame* frame =
        new wxFrame(nullptr, wxID_ANY, L"Title", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, L"frame");
    wxStaticText* text = new wxStaticText(frame, wxID_ANY, L"foo", wxDefaultPosition, wxDefaultSize, 0, L"staticText");
    const wxFont font = text->GetFont();
    inputs.fontDescription = font.GetNativeFontInfoDesc();
    text->GetTextExtent(cacheTestText, &inputs.testTextWidth, &inputs.testTextHeight, nullptr, nullptr, &font);
    // Top-level windows are ended with Destroy, not delete, and it takes the child text along.
    frame->Destroy();

    return ValidateCache(inputs);
}
