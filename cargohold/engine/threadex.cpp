#include "threadex.h"

// The system thread. A joinable one is joined by Wait, so it has fully ended (toolkit bookkeeping included)
// before its owner goes away or the process exits.
class wxThreadExImpl : public wxThread {
public:
    wxThreadExImpl(wxThreadEx* owner, wxThreadKind kind) : wxThread(kind), m_owner(owner) {}

protected:
    ExitCode Entry() override { return m_owner->Entry(); }

private:
    wxThreadEx* m_owner;
};

wxThreadEx::wxThreadEx(wxThreadKind kind)
    : m_detached(kind == wxTHREAD_DETACHED), m_impl(new wxThreadExImpl(this, kind)) {}

wxThreadEx::~wxThreadEx() {
    if (m_started) {
        if (!m_detached) {
            Wait();
            delete m_impl;
        }
        // A running detached thread deletes itself.
        return;
    }
    // Never run: no system thread exists yet (see Create), so the object is freed like any other.
    delete m_impl;
}

// The system thread is made only when it is run. A thread created in the suspended state and then never run
// would have to be woken to be destroyed, and a detached one left that way crashes the toolkit at exit.
wxThreadError wxThreadEx::Create(unsigned int stackSize) {
    m_stackSize = stackSize;
    m_created = true;
    return wxTHREAD_NO_ERROR;
}

wxThreadError wxThreadEx::Run() {
    if (!m_created || m_started)
        return wxTHREAD_RUNNING;
    wxThreadError error = m_impl->Create(m_stackSize);
    if (error == wxTHREAD_NO_ERROR)
        error = m_impl->Run();
    if (error == wxTHREAD_NO_ERROR)
        m_started = true;
    return error;
}

wxThread::ExitCode wxThreadEx::Wait() {
    if (m_detached || !m_started)
        return reinterpret_cast<wxThread::ExitCode>(-1);
    if (!m_joined) {
        m_exitCode = m_impl->Wait();
        m_joined = true;
    }
    return m_exitCode;
}
