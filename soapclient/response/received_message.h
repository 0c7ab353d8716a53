// Reads the body of a SOAP response: a plain envelope (text/xml), or a DIME
// (application/dime) or MIME multipart/related (SwA, MTOM) message whose
// root part is the envelope. Attachment parts stream into temporary files as
// they arrive; the envelope part is spooled (memory, then a file); memory
// stays bounded whatever the size.
#pragma once

#include "soapclient/response/byte_source.h"
#include "soapclient/response/response_reader.h"
#include "soapclient/wsdl/service_description.h"
#include "soapclient/response/spool.h"
#include "soapclient/response/temp_file.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zvsoap {

// At most this many parts, and this many bytes in all, per message.
inline constexpr size_t kMaxParts = 64;
inline constexpr uint64_t kMaxMessageBytes = 4ull * 1024 * 1024 * 1024;

struct ReceivedAttachmentPart {
    std::shared_ptr<TempFile> file;
    std::wstring contentType;
    std::wstring location;
};

struct ReceivedMessage {
    ResponseOutcome outcome;
    // By DIME record ID or MIME Content-ID (without <>).
    std::map<std::wstring, ReceivedAttachmentPart> attachments;

    // The part a result's href names: "cid:" plus a Content-ID (percent-escapes
    // decoded), a DIME record ID, or a Content-Location. Null when absent.
    const ReceivedAttachmentPart* find(const std::wstring& href) const;
};

// A body taken off the wire but not yet read as an envelope.
struct ReceivedBody {
    std::unique_ptr<Spool> envelope;
    std::map<std::wstring, ReceivedAttachmentPart> attachments;
};

// Reads the whole body: the envelope (the body itself, or the root part) into
// a spool, the other parts into temporary files. Throws Failure:
// ZVSOAP_E_CONTENT_TYPE for another media type, ZVSOAP_E_MALFORMED_MESSAGE
// for broken framing, ZVSOAP_E_RESPONSE_TOO_LARGE, and the source's failures.
ReceivedBody receiveBody(ByteSource& body, const std::wstring& contentType);

// Reads the envelope of a received body; adds the envelope reader's failures.
ReceivedMessage readEnvelope(ReceivedBody body, const Operation& operation);

// receiveBody() then readEnvelope().
ReceivedMessage readMessage(ByteSource& body, const std::wstring& contentType, const Operation& operation);

// True for the media types receiveBody() accepts.
bool isSoapMediaType(const std::wstring& contentType);

// True when the envelope is best read as it arrives: a plain XML body whose
// result is a (possibly large) base64 value.
bool readsWhileReceiving(const std::wstring& contentType, const Operation& operation);

}  // namespace zvsoap
