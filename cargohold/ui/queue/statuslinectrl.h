#ifndef CARGOHOLD_UI_STATUSLINECTRL_H
#define CARGOHOLD_UI_STATUSLINECTRL_H

#include "queue/repaintthrottle.h"
#include "queue/statuslinemodel.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <memory>

class CFileItem;
struct QueueEngineRecord;
using t_EngineData = QueueEngineRecord;

// Where a status line reports the size it learned from the engine: the queue, which keeps its totals.
class CItemSizeReceiver {
public:
    virtual ~CItemSizeReceiver() = default;
    virtual void UpdateItemSize(CFileItem* item, std::int64_t size) = 0;
};

// The line over a running transfer's queue row: a sentence while the engine connects or waits, then elapsed
// time, time left, a progress bar and bytes with the rate. It polls the engine ten times a second while the
// status keeps changing and stops when it does not (the engine's next status notification restarts it).
// Drawn into a kept off-screen image, redrawing only the parts whose text changed. GUI thread only.
class CStatusLineCtrl : public wxWindow {
public:
    CStatusLineCtrl(wxWindow* listWindow, CItemSizeReceiver* queueView, t_EngineData* engineData,
                    const wxRect& rect, CStatusLineModel::Clock clock = CStatusLineModel::Clock());
    ~CStatusLineCtrl() override;

    // A copy of the status; none returns to the engine record's sentence.
    void SetTransferStatus(const CTransferStatus* status);
    void SetEngineData(t_EngineData* engineData) { m_engineData = engineData; }
    const t_EngineData* GetEngineData() const { return m_engineData; }
    // Over its row (in the list's coordinates), or parked above the list's top edge while its row is out of
    // view or its transfer ended. A line stays shown either way: showing or hiding a child makes the toolkit
    // repaint the whole list, column header included. Parking stops the poll timer; placing starts it.
    void Place(const wxRect& rect);
    void Park();
    bool IsPlaced() const { return m_placed; }

    const CStatusLineModel& Model() const { return m_model; }
    bool IsPolling() const { return m_timer.IsRunning(); }
    // A repaint waits for the end of the tenth of a second since the last one.
    bool IsRepaintPending() const { return m_repaint.Pending(); }
    // Times parts were drawn into the image since creation (tests and the benchmark look at the cost).
    int PaintCount() const { return m_paintCount; }

private:
    enum Part { elapsedPart = 1, leftPart = 2, barPart = 4, bytesPart = 8, gapPart = 16, allParts = 31 };

    void OnPaint(wxPaintEvent& event);
    // Draws into the kept image what changed since it was drawn; the area that changed, empty for none.
    wxRect DrawChangedParts();
    void OnTimer(wxTimerEvent& event);
    // At most ten repaints a second, as the queue's list: a line that takes a new file every few
    // milliseconds is drawn at the pace anyone can read it.
    void RequestRepaint();
    void OnEraseBackground(wxEraseEvent&) {}
    void DrawProgressBar(wxDC& dc, int x, int y, int height, int percent, int tenths);
    static void InitFieldOffsets(wxWindow* window);

    CItemSizeReceiver* m_queueView;
    t_EngineData* m_engineData;
    CStatusLineModel m_model;
    wxString m_statusText;
    wxTimer m_timer;
    CRepaintThrottle m_repaint;
    wxTimer m_repaintTimer;

    std::unique_ptr<wxBitmap> m_image;
    std::unique_ptr<wxMemoryDC> m_dc;
    std::unique_ptr<wxString> m_lastSentence;
    int m_lastElapsed = -1;
    int m_lastLeft = -2;
    wxString m_lastBytesAndRate;
    int m_lastPercent = -2;
    int m_lastTenths = -2;
    int m_paintCount = 0;
    bool m_placed = true;

    static bool s_offsetsKnown;
    static int s_textHeight;
    static int s_elapsedEnd;
    static int s_leftEnd;
    static int s_barLeft;
    static int s_bytesLeft;
};

#endif
