/*
 * Passes the toolkit's size, read and write calls on to the payload, which does the actual work.
 */
#include "panes/remotedataobject.h"

wxDataFormat CRemoteDataObject::Format() {
    // Both constructors use this one name, which is how a drop target's default object recognises
    // the data of a dragged one.
    return wxDataFormat(L"Wharfside3RemoteDataObject");
}

CRemoteDataObject::CRemoteDataObject() : wxDataObjectSimple(Format()) {}

CRemoteDataObject::CRemoteDataObject(const CServerRecord& server, const CServerPath& path)
    : wxDataObjectSimple(Format()), CRemoteDataPayload(server, path) {}

size_t CRemoteDataObject::GetDataSize() const {
    // The toolkit's interface is const; printing the document only fills the printer's buffer.
    return const_cast<CRemoteDataObject*>(this)->GetPayloadSize();
}

bool CRemoteDataObject::GetDataHere(void* buffer) const {
    // The buffer is the toolkit's and must hold at least GetDataSize bytes.
    return CopyPayload(buffer);
}

bool CRemoteDataObject::SetData(size_t length, const void* buffer) {
    return ReadPayload(length, buffer);
}
