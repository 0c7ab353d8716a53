#include "request_context.h"

#include "soapH.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace zvref {

// An open package file and how far gSOAP has read it.
struct RequestContext::StreamedFile {
    int fd = -1;
    uint64_t size = 0;
    uint64_t position = 0;

    ~StreamedFile() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr const char* kAttachmentType = "application/zip";

// gSOAP hands back the attachment's __ptr, which holds our StreamedFile.
void* openForSend(struct soap* soap, void* handle, const char*, const char*, const char*) {
    auto* file = static_cast<RequestContext::StreamedFile*>(handle);
    if (file->size == 0) return nullptr;  // nothing to stream: gSOAP sends the empty part itself
    file->position = 0;
    return file;
}

size_t readForSend(struct soap* soap, void* handle, char* buffer, size_t length) {
    auto* file = static_cast<RequestContext::StreamedFile*>(handle);
    uint64_t left = file->size - file->position;
    if (left == 0) return 0;
    if (length > left) length = static_cast<size_t>(left);
    for (;;) {
        ssize_t got = ::pread(file->fd, buffer, length, static_cast<off_t>(file->position));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The file shrank or failed under us: stop the message short.
            soap->errnum = got < 0 ? errno : 0;
            return 0;
        }
        file->position += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

void closeAfterSend(struct soap*, void*) {
    // The descriptor stays with the RequestContext, which closes it.
}

std::string randomUuid() {
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t high = generator(), low = generator();
    high = (high & ~0xf000ull) | 0x4000ull;                       // version 4
    low = (low & 0x3fffffffffffffffull) | 0x8000000000000000ull;  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffull));
    return text;
}

}  // namespace

RequestContext::RequestContext(const ServiceConfig& config) : config_(config) {}

RequestContext::~RequestContext() = default;

void RequestContext::attachTo(struct soap* soap) {
    soap->user = this;
    soap->fdimereadopen = openForSend;
    soap->fdimeread = readForSend;
    soap->fdimereadclose = closeAfterSend;
    soap->fmimereadopen = openForSend;
    soap->fmimeread = readForSend;
    soap->fmimereadclose = closeAfterSend;
}

RequestContext& RequestContext::of(struct soap* soap) { return *static_cast<RequestContext*>(soap->user); }

xsd__base64Binary* RequestContext::attachment(struct soap* soap, const ContentFile& file) {
    if (file.size > static_cast<uint64_t>(INT_MAX))
        throw ContentError(ContentError::Kind::BadContent, "package larger than 2 GiB - 1");
    auto streamed = std::make_unique<StreamedFile>();
    streamed->fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (streamed->fd < 0) throw ContentError(ContentError::Kind::Io, "cannot open " + file.path.filename().string());
    streamed->size = file.size;

    xsd__base64Binary* element = soap_new_xsd__base64Binary(soap);
    element->__ptr = reinterpret_cast<unsigned char*>(streamed.get());
    element->__size = static_cast<int>(file.size);
    element->id = element->type = element->options = element->href = nullptr;

    // The encoding is chosen per response; soap_copy() gave this soap the
    // listener's plain output mode. DIME and MTOM parts come from gSOAP's
    // own attachment serializer, with an id of ours so that the reference
    // equals the part's ID byte for byte (gSOAP's generated "cid:idN" loses
    // its "cid:" in a DIME record). A MIME part is added by hand, and the
    // element only names it.
    std::string uuid = randomUuid();
    switch (config_.mode) {
        case AttachmentMode::Dime:
            soap_set_dime(soap);
            element->id = soap_strdup(soap, ("uuid:" + uuid).c_str());
            element->type = soap_strdup(soap, kAttachmentType);
            break;
        case AttachmentMode::Mtom:
            soap_set_omode(soap, SOAP_ENC_MTOM);
            soap_set_mime(soap, nullptr, nullptr);
            element->id = soap_strdup(soap, ("cid:" + uuid + "@zv-refservice").c_str());
            element->type = soap_strdup(soap, kAttachmentType);
            break;
        case AttachmentMode::Mime:
            soap_set_mime(soap, nullptr, nullptr);
            if (soap_set_mime_attachment(soap, reinterpret_cast<char*>(streamed.get()), file.size, SOAP_MIME_BINARY,
                                         kAttachmentType, soap_strdup(soap, ("<" + uuid + "@zv-refservice>").c_str()),
                                         nullptr, nullptr) != SOAP_OK)
                throw std::bad_alloc();
            element->href = soap_strdup(soap, ("cid:" + uuid + "@zv-refservice").c_str());
            element->__ptr = static_cast<unsigned char*>(soap_malloc(soap, 1));  // empty content
            element->__size = 0;
            break;
    }
    files_.push_back(std::move(streamed));
    return element;
}

xsd__base64Binary* RequestContext::inlineRange(struct soap* soap, const ContentFile& file, uint64_t offset,
                                               uint64_t length) {
    uint64_t available = file.size > offset ? file.size - offset : 0;
    if (length > available) length = available;
    if (length > static_cast<uint64_t>(INT_MAX))
        throw ContentError(ContentError::Kind::BadArgument, "range larger than 2 GiB - 1");

    xsd__base64Binary* element = soap_new_xsd__base64Binary(soap);
    element->__size = static_cast<int>(length);
    // A non-null pointer even for an empty range: gSOAP writes an empty
    // element for it, where a null one would leave the element out.
    element->__ptr = static_cast<unsigned char*>(soap_malloc(soap, length ? length : 1));
    if (!element->__ptr) throw std::bad_alloc();
    element->id = element->type = element->options = element->href = nullptr;

    StreamedFile reader;
    reader.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader.fd < 0) throw ContentError(ContentError::Kind::Io, "cannot open " + file.path.filename().string());
    reader.size = offset + length;
    reader.position = offset;
    char* out = reinterpret_cast<char*>(element->__ptr);
    uint64_t done = 0;
    while (done < length) {
        size_t got = readForSend(soap, &reader, out + done, static_cast<size_t>(length - done));
        if (got == 0) throw ContentError(ContentError::Kind::Io, "short read of " + file.path.filename().string());
        done += got;
    }
    return element;
}

}  // namespace zvref
