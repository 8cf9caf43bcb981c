// status-line-bench MODE LINES SECONDS: LINES status lines in a list, each fed a new transfer status every
// 10 ms for SECONDS; MODE "line" uses CStatusLineCtrl, "full" a line that formats and paints every part on
// each status. Prints cpu_ms (user and system time of the process during the run) and paints.
#include "app/sizeformatting.h"
#include "queue/queueprocessor.h"
#include "queue/statuslinectrl.h"
#include "queue/statuslinemodel.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/time.h>
#include <wx/timer.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Adds the microseconds of both times before dividing, so only one remainder is dropped: 1 s
// 250,000 us of user time and 0 s 900,000 us of system time give 1000 + 1150 = 2150.
long long CpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The plain way: every status erases the line and paints all of its parts again.
class CFullRepaintLine : public wxWindow {
public:
    CFullRepaintLine(wxWindow* parent, const wxRect& rect) : wxWindow(parent, wxID_ANY, rect.GetPosition(), rect.GetSize()) {
        Bind(wxEVT_PAINT, &CFullRepaintLine::OnPaint, this);
    }
    void SetTransferStatus(const CTransferStatus& status) {
        m_model.SetStatus(&status);
        // Only marks the whole window for painting. Several statuses that arrive before the next
        // paint event share one paint, so paints can stay below the number of statuses.
        Refresh();
    }
    int paints = 0;

private:
    void OnPaint(wxPaintEvent&) {
        // A paint handler has to create a wxPaintDC, which also marks the damaged area as painted;
        // without it the event could come again and again.
        wxPaintDC dc(this);
        ++paints;
        const wxSize size = GetClientSize();
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        const int elapsed = static_cast<int>(m_model.ElapsedMilliseconds() / 1000);
        const std::int64_t rate = m_model.GetSpeed(elapsed);
        int percent = 0;
        int tenths = 0;
        m_model.Percentage(percent, tenths);
        dc.DrawText(CStatusLineModel::ElapsedText(m_model.ElapsedMilliseconds()), 10, 2);
        dc.DrawText(CStatusLineModel::TimeLeftText(m_model.TimeLeft(elapsed, rate)), 150, 2);
        dc.SetBrush(*wxGREEN_BRUSH);
        // The two extra pixels are for the outline, one on each side, so 50 percent draws a bar 52
        // wide and 0 percent still shows the outline.
        dc.DrawRectangle(280, 1, percent + 2, size.y - 2);
        dc.DrawText(CStatusLineModel::PercentText(tenths), 310, 2);
        dc.DrawText(m_model.BytesAndRateText(elapsed, rate, true), 400, 2);
    }
    CStatusLineModel m_model;
};

class CBenchApp : public wxApp {
public:
    bool OnInit() override {
        // argc counts the program name, so all three arguments are required. Returning false ends
        // the program before the main loop.
        if (argc < 4)
            return false;
        // Every mode other than "full" selects CStatusLineCtrl.
        const bool full = std::string(argv[1].utf8_str()) == "full";
        const int count = std::atoi(argv[2].utf8_str());
        m_seconds = std::atoi(argv[3].utf8_str());
        auto* frame = new wxFrame(nullptr, wxID_ANY, L"Status lines", wxDefaultPosition, wxSize(760, 40 + 24 * count));
        auto* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
        list->AppendColumn(L"Server/Local file", wxLIST_FORMAT_LEFT, 700);
        frame->Show();
        // Sized once, before the loop, because each CStatusLineCtrl gets a pointer to its element;
        // growing the vector later could move the elements and leave those pointers dangling.
        m_records.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const wxRect rect(0, 24 + 24 * i, 700, 22);
            if (full)
                m_full.push_back(new CFullRepaintLine(list, rect));
            else
                m_lines.push_back(new CStatusLineCtrl(list, nullptr, &m_records[static_cast<std::size_t>(i)], rect));
        }
        m_status.started = wxGetUTCTimeMillis().GetValue();
        // 1 TiB. At 123,457 bytes per tick and 100 ticks a second the offset needs about a day to
        // get there, so a normal run never reaches the end of the transfer.
        m_status.totalSize = 1LL << 40;
        // Let the window map before measuring.
        CallAfter([this]() {
            // Read here and not in OnInit, so that creating the windows is not charged to the run.
            m_startCpu = CpuMilliseconds();
            m_end = wxGetUTCTimeMillis().GetValue() + m_seconds * 1000LL;
            m_timer.Bind(wxEVT_TIMER, &CBenchApp::OnTick, this);
            m_timer.Start(10);
        });
        return true;
    }
    int OnRun() override {
        wxApp::OnRun();
        // _exit skips the stdio buffers as well as destructors and window teardown, so the printed
        // results must be flushed first.
        std::fflush(nullptr);
        _exit(0);
    }

private:
    void OnTick(wxTimerEvent&) {
        m_status.currentOffset += 123457;
        for (CStatusLineCtrl* line : m_lines)
            line->SetTransferStatus(&m_status);
        for (CFullRepaintLine* line : m_full)
            line->SetTransferStatus(m_status);
        // The run ends by the clock and not by a number of ticks, so a machine that falls behind
        // may feed fewer statuses in the same time.
        if (wxGetUTCTimeMillis().GetValue() < m_end)
            return;
        m_timer.Stop();
        int paints = 0;
        for (CStatusLineCtrl* line : m_lines)
            paints += line->PaintCount();
        for (CFullRepaintLine* line : m_full)
            paints += line->paints;
        std::printf("cpu_ms=%lld\npaints=%d\n", CpuMilliseconds() - m_startCpu, paints);
        // Makes wxApp::OnRun return, after which OnRun flushes the output and ends the process.
        ExitMainLoop();
    }

    int m_seconds = 5;
    std::vector<t_EngineData> m_records;
    std::vector<CStatusLineCtrl*> m_lines;
    std::vector<CFullRepaintLine*> m_full;
    CTransferStatus m_status;
    wxTimer m_timer;
    long long m_startCpu = 0;
    long long m_end = 0;
};

} // namespace

int main(int argc, char** argv) {
    // No wx application macro is used here, so the instance must be set before wxEntry, which runs
    // it.
    wxApp::SetInstance(new CBenchApp);
    return wxEntry(argc, argv);
}
