#ifndef CARGOHOLD_UI_TABENGINE_H
#define CARGOHOLD_UI_TABENGINE_H

#include <memory>

class CCommand;
class CDirListing;
class CNotification;
class COptionsBase;
class CServerPath;
class CWharfsideEngine;
class wxEvtHandler;
class wxObject;

// What a connection tab uses of its engine: the command queue hands it commands, the event bridge drains
// its notifications. The real one wraps a CWharfsideEngine; tests put a scripted engine in its place.
// GUI thread only.
class CTabEngine {
public:
    virtual ~CTabEngine() = default;

    // A reply code (ReplyCode bits); the caller keeps the command.
    virtual int Command(const CCommand& command) = 0;
    virtual bool IsBusy() const = 0;
    virtual bool IsConnected() const = 0;
    // Null when none is pending; the caller owns what it gets.
    virtual CNotification* GetNextNotification() = 0;
    // 0 when the directory cache holds a listing of the path, 2 otherwise.
    virtual int CacheLookup(const CServerPath& path, CDirListing& listing) = 0;

    // The object that the engine's events name as their source.
    virtual const wxObject* GetEventSource() const = 0;
    // The real engine, or null for a stand-in.
    virtual CWharfsideEngine* GetEngine() = 0;
};

// The tab engine made of a real CWharfsideEngine, which posts its events to the receiver.
class CWharfsideTabEngine final : public CTabEngine {
public:
    CWharfsideTabEngine(wxEvtHandler* receiver, COptionsBase* options);
    ~CWharfsideTabEngine() override;

    int Command(const CCommand& command) override;
    bool IsBusy() const override;
    bool IsConnected() const override;
    CNotification* GetNextNotification() override;
    int CacheLookup(const CServerPath& path, CDirListing& listing) override;
    const wxObject* GetEventSource() const override;
    CWharfsideEngine* GetEngine() override { return m_engine.get(); }

private:
    std::unique_ptr<CWharfsideEngine> m_engine;
};

#endif
