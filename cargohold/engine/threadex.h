#ifndef CARGOHOLD_ENGINE_THREADEX_H
#define CARGOHOLD_ENGINE_THREADEX_H

#include <wx/thread.h>

class wxThreadExImpl;

// Base of the engine's worker threads: a joinable thread can be waited for any number of times and its exit
// code fetched, and destroying a started joinable thread blocks until its body has returned. Create, Run and
// Wait are called from the thread that owns the object. A detached wxThreadEx must outlive its body. A
// derived class whose body uses its own members calls Wait() in its destructor: the base destructor runs
// after they are gone.
class wxThreadEx {
public:
    explicit wxThreadEx(wxThreadKind kind = wxTHREAD_JOINABLE);
    virtual ~wxThreadEx();

    wxThreadEx(const wxThreadEx&) = delete;
    wxThreadEx& operator=(const wxThreadEx&) = delete;

    // Create only records the stack size; Run makes and starts the system thread and reports its errors.
    wxThreadError Create(unsigned int stackSize = 0);
    wxThreadError Run();

    // The body's exit code; -1 at once for a detached thread or one never started.
    wxThread::ExitCode Wait();

protected:
    virtual wxThread::ExitCode Entry() = 0;

private:
    friend class wxThreadExImpl;

    bool m_detached{};
    bool m_created{};
    bool m_started{};
    bool m_joined{};
    unsigned int m_stackSize{};
    wxThreadExImpl* m_impl{};
    wxThread::ExitCode m_exitCode{};
};

#endif
