#ifndef CARGOHOLD_UI_REMOTEDATAOBJECT_H
#define CARGOHOLD_UI_REMOTEDATAOBJECT_H

#include "panes/remotedatapayload.h"

#include <wx/dataobj.h>

// The toolkit's side of a remote payload: the data format "Wharfside3RemoteDataObject" whose bytes are the
// payload's document. Sources fill it with the (server, path) constructor; drop targets keep a default one in
// their composite object and read it after each drop. GUI thread only.
class CRemoteDataObject : public wxDataObjectSimple, public CRemoteDataPayload {
public:
    CRemoteDataObject();
    CRemoteDataObject(const CServerRecord& server, const CServerPath& path);

    size_t GetDataSize() const override;
    bool GetDataHere(void* buffer) const override;
    bool SetData(size_t length, const void* buffer) override;

    static wxDataFormat Format();
};

#endif
