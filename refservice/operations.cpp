// The eight remote operations, as the gSOAP dispatcher calls them. Each maps
// its arguments to a file of the content folder; anything that cannot be
// answered becomes a SOAP Fault.
#include "request_context.h"

#include "soapH.h"

#include <cstdio>
#include <new>
#include <string>

using zvref::ContentError;
using zvref::ContentFile;
using zvref::RequestContext;

namespace {

std::string textArgument(const std::string* value) { return value ? *value : std::string(); }

void logLine(struct soap* soap, const std::string& line) {
    if (RequestContext::of(soap).config().logRequests) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

// Runs one operation: logs the call, and turns what it throws into a Fault.
// "Client" faults are the caller's (bad or unknown names), "Server" ours.
template <typename Body>
int answer(struct soap* soap, const std::string& call, Body body) {
    logLine(soap, "call " + call);
    std::string failure;
    bool callersFault = false;
    try {
        body(RequestContext::of(soap));
        return SOAP_OK;
    } catch (const ContentError& e) {
        failure = e.what();
        callersFault = e.kind() == ContentError::Kind::BadArgument || e.kind() == ContentError::Kind::NotFound;
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    logLine(soap, "fault " + call + ": " + failure);
    return callersFault ? soap_sender_fault(soap, failure.c_str(), nullptr)
                        : soap_receiver_fault(soap, failure.c_str(), nullptr);
}

std::string* text(struct soap* soap, std::string value) {
    std::string* result = soap_new_std__string(soap);
    *result = std::move(value);
    return result;
}

}  // namespace

int __zv__GetUpdateVersion(struct soap* soap, _zv__GetUpdateVersion*, _zv__GetUpdateVersionResponse& response) {
    return answer(soap, "GetUpdateVersion",
                  [&](RequestContext& ctx) { response.Result = text(soap, ctx.config().store.updateVersion()); });
}

int __zv__GetUpdateVersion2(struct soap* soap, _zv__GetUpdateVersion2* request,
                            _zv__GetUpdateVersion2Response& response) {
    return answer(soap, "GetUpdateVersion2 channel=" + std::to_string(request->channel), [&](RequestContext& ctx) {
        response.Result = text(soap, ctx.config().store.updateVersion2(request->channel));
    });
}

int __zv__GetConfigXML(struct soap* soap, _zv__GetConfigXML* request, _zv__GetConfigXMLResponse& response) {
    std::string section = textArgument(request->section);
    return answer(soap,
                  "GetConfigXML channel=" + std::to_string(request->channel) + " section=" + zvref::quoted(section),
                  [&](RequestContext& ctx) {
                      response.Result = text(soap, ctx.config().store.configXml(request->channel, section));
                  });
}

int __zv__GetInstallFile2(struct soap* soap, _zv__GetInstallFile2* request, _zv__GetInstallFile2Response& response) {
    return answer(soap, "GetInstallFile2 kind=" + std::to_string(request->kind), [&](RequestContext& ctx) {
        response.Result = ctx.attachment(soap, ctx.config().store.installPackage(request->kind));
    });
}

int __zv__GetInstallFile3(struct soap* soap, _zv__GetInstallFile3* request, _zv__GetInstallFile3Response& response) {
    std::string name = textArgument(request->packageName);
    return answer(
        soap, "GetInstallFile3 kind=" + std::to_string(request->kind) + " packageName=" + zvref::quoted(name),
        [&](RequestContext& ctx) { response.Result = ctx.attachment(soap, ctx.config().store.namedPackage(name)); });
}

int __zv__GetInstallFile4(struct soap* soap, _zv__GetInstallFile4* request, _zv__GetInstallFile4Response& response) {
    std::string name = textArgument(request->packageName);
    return answer(soap,
                  "GetInstallFile4 kind=" + std::to_string(request->kind) + " packageName=" + zvref::quoted(name) +
                      " offset=" + std::to_string(request->offset) + " length=" + std::to_string(request->length),
                  [&](RequestContext& ctx) {
                      ContentFile file = ctx.config().store.namedPackage(name);
                      if (request->offset < 0 || static_cast<uint64_t>(request->offset) > file.size)
                          throw ContentError(ContentError::Kind::BadArgument,
                                             "offset " + std::to_string(request->offset) + " outside the package of " +
                                                 std::to_string(file.size) + " bytes");
                      uint64_t offset = static_cast<uint64_t>(request->offset);
                      uint64_t length =
                          request->length > 0 ? static_cast<uint64_t>(request->length) : file.size - offset;
                      response.Result = ctx.inlineRange(soap, file, offset, length);
                  });
}

int __zv__GetZVTLoaderFile(struct soap* soap, _zv__GetZVTLoaderFile* request, _zv__GetZVTLoaderFileResponse& response) {
    return answer(soap, "GetZVTLoaderFile kind=" + std::to_string(request->kind), [&](RequestContext& ctx) {
        response.Result = ctx.attachment(soap, ctx.config().store.loaderPackage(request->kind));
    });
}

int __zv__GetZVTLoaderFileEx(struct soap* soap, _zv__GetZVTLoaderFileEx* request,
                             _zv__GetZVTLoaderFileExResponse& response) {
    return answer(
        soap,
        "GetZVTLoaderFileEx kind=" + std::to_string(request->kind) + " flavour=" + std::to_string(request->flavour),
        [&](RequestContext& ctx) {
            response.Result = ctx.attachment(soap, ctx.config().store.loaderPackage(request->kind, request->flavour));
        });
}
