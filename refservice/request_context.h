// What one connection of the service needs while gSOAP serves it: the
// content, the attachment encoding, and the files that the response streams.
// Attachments are read from their files as gSOAP sends them (its DIME and
// MIME read callbacks), so a package never sits in memory whole.
#pragma once

#include "content_store.h"

#include <memory>
#include <vector>

struct soap;
class xsd__base64Binary;

namespace zvref {

enum class AttachmentMode { Dime, Mime, Mtom };

struct ServiceConfig {
    ContentStore store;
    AttachmentMode mode = AttachmentMode::Dime;
    bool logRequests = true;
};

class RequestContext {
public:
    explicit RequestContext(const ServiceConfig& config);
    ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    const ServiceConfig& config() const { return config_; }

    // Points the context's soap at this object and installs the streaming
    // callbacks. The soap is borrowed; it must not outlive this object.
    void attachTo(struct soap* soap);

    // The context of a soap that attachTo() prepared.
    static RequestContext& of(struct soap* soap);

    // A response element that refers to file as an attachment in the
    // configured encoding. The file is opened now and closed when this
    // context ends, whether or not the response got as far as sending it.
    xsd__base64Binary* attachment(struct soap* soap, const ContentFile& file);

    // The bytes [offset, offset + length) of file, clipped at its end, as an
    // inline base64 element; allocated in the soap's memory.
    xsd__base64Binary* inlineRange(struct soap* soap, const ContentFile& file, uint64_t offset, uint64_t length);

    struct StreamedFile;

private:
    const ServiceConfig& config_;
    std::vector<std::unique_ptr<StreamedFile>> files_;
};

}  // namespace zvref
