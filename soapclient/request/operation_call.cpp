#include "soapclient/request/operation_call.h"

#include "soapclient/request/argument_text.h"
#include "soapclient/transport/cancellation.h"
#include "soapclient/transport/endpoint.h"
#include "soapclient/request/envelope_writer.h"
#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/transport/http_exchange.h"
#include "soapclient/com/received_attachment.h"
#include "soapclient/response/received_message.h"

#include "common/bstr.h"

#include <cstring>
#include <exception>
#include <memory>

namespace zvsoap {
namespace {

// After the deadline the worker gets this long to notice the cancellation
// before the call returns without it.
constexpr DWORD kCancelGraceMs = 1000;

// Everything one exchange needs, shared by the calling thread and the worker.
// The worker may outlive the call (a server that keeps a blocked WinHTTP call
// alive); it then finishes on its own and the last owner frees the job, with
// its temporary files.
struct ExchangeJob {
    Operation operation;
    ConnectorSettings settings;
    Endpoint endpoint;
    std::string requestEnvelope;
    Cancellation cancellation;
    Completion completion;  // signalled by the worker once run() has returned

    // Written by the worker, read by the caller once the worker has ended:
    // the outcome when the worker read the envelope itself, else the body.
    DWORD status = 0;
    bool envelopeRead = false;
    ReceivedMessage message;
    ReceivedBody body;
    std::exception_ptr failure;

    void run() noexcept {
        try {
            HttpExchange http(endpoint, settings, cancellation);
            http.post(operation.soapAction, requestEnvelope);
            status = http.status();
            if (status != 200 && !isSoapMediaType(http.contentType())) {
                fail(ZVSOAP_E_HTTP_STATUS, statusText());
            }
            if (status == 200 && readsWhileReceiving(http.contentType(), operation)) {
                readWhileReceiving(http);
            } else {
                body = receiveBody(http, http.contentType());
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // A large base64 result: the SAX reader decodes it as it arrives, here
    // on the worker, which needs an apartment of its own for MSXML.
    void readWhileReceiving(HttpExchange& http) {
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            message.outcome = readResponse(http, operation, http.contentLength() ? *http.contentLength() / 4 * 3 : 0);
            envelopeRead = true;
        } catch (...) {
            if (SUCCEEDED(com)) ::CoUninitialize();
            throw;
        }
        if (SUCCEEDED(com)) ::CoUninitialize();
    }

    std::wstring statusText() const {
        return L"The server answered with HTTP status " + std::to_wstring(status) + L".";
    }

    // On the calling thread, after the worker: the envelope of the body, and
    // the rule that a status other than 200 fails unless it carries a Fault.
    ReceivedMessage finish() {
        if (failure) std::rethrow_exception(failure);
        if (!envelopeRead) {
            try {
                message = readEnvelope(std::move(body), operation);
            } catch (const Failure&) {
                if (status != 200) fail(ZVSOAP_E_HTTP_STATUS, statusText());
                throw;
            }
        }
        if (status != 200 && !message.outcome.isFault) fail(ZVSOAP_E_HTTP_STATUS, statusText());
        return std::move(message);
    }
};

// Runs the job on a worker and waits for it until the deadline.
void runWithDeadline(const std::shared_ptr<ExchangeJob>& job) {
    // The worker holds the job, and with it the completion it signals, until
    // it has signalled: it never touches anything this thread may have let go.
    if (!submitWork([job] {
            job->run();
            job->completion.signal();
        })) {
        fail(E_OUTOFMEMORY, L"The call could not be queued to a worker thread.");
    }
    const DWORD timeout = job->settings.timeoutMs;
    if (job->completion.waitFor(timeout)) return;
    job->cancellation.cancel();
    job->completion.waitFor(kCancelGraceMs);
    fail(ZVSOAP_E_TIMEOUT, L"The call did not finish within " + std::to_wstring(timeout) + L" ms.");
}

HRESULT reportFault(const FaultInfo& fault, EXCEPINFO* exception) {
    const std::wstring description = fault.string.empty() ? fault.code : fault.string;
    if (exception) {
        zv::UniqueBstr source = zv::makeBstr(kErrorSource);
        zv::UniqueBstr text = zv::makeBstr(description);
        *exception = EXCEPINFO{};
        // The caller owns both strings from here, as Invoke's contract says.
        exception->bstrSource = source.release();
        exception->bstrDescription = text.release();
        exception->scode = fault.scode;
    }
    setErrorInfo(description);
    return DISP_E_EXCEPTION;
}

// The caller owns what is written to `result`.
void storeResult(ReceivedMessage& message, VARIANT* result) {
    ResponseOutcome& o = message.outcome;
    switch (o.kind) {
        case ResultKind::Absent: return;
        case ResultKind::Nil:
            if (o.declared == ValueType::String || o.declared == ValueType::Other) {
                result->vt = VT_BSTR;
                result->bstrVal = nullptr;
            }
            return;
        case ResultKind::Text:
            result->bstrVal = zv::makeBstr(o.text).release();  // the caller's from here
            result->vt = VT_BSTR;
            return;
        case ResultKind::Integer:
            if (o.integer >= INT32_MIN && o.integer <= INT32_MAX) {
                result->vt = VT_I4;
                result->lVal = static_cast<LONG>(o.integer);
            } else {
                result->vt = VT_I8;
                result->llVal = o.integer;
            }
            return;
        case ResultKind::Boolean:
            result->vt = VT_BOOL;
            result->boolVal = o.boolean ? VARIANT_TRUE : VARIANT_FALSE;
            return;
        case ResultKind::Bytes:
            result->parray = o.bytes.release();  // moved, not copied: it can be large
            result->vt = VT_ARRAY | VT_UI1;
            return;
        case ResultKind::Reference: {
            const ReceivedAttachmentPart* part = message.find(o.reference);
            if (!part) {
                fail(ZVSOAP_E_ATTACHMENT_NOT_FOUND,
                     L"The result refers to an attachment the response does not carry: " + o.reference);
            }
            result->vt = VT_DISPATCH;
            result->pdispVal = ReceivedAttachment::create(part->file);
            return;
        }
    }
}

}  // namespace

HRESULT callOperation(const Operation& op, const ConnectorSettings& settings, const DISPPARAMS& params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) noexcept {
    try {
        if (!op.unsupported.empty()) fail(ZVSOAP_E_UNSUPPORTED_OPERATION, op.unsupported);
        if (params.cNamedArgs) return DISP_E_NONAMEDARGS;
        if (params.cArgs != op.inputs.size()) return DISP_E_BADPARAMCOUNT;
        std::vector<ArgumentText> arguments(op.inputs.size());
        for (UINT i = 0; i < params.cArgs; ++i) {
            const UINT slot = params.cArgs - 1 - i;  // rgvarg holds the arguments last-first
            const HRESULT hr = argumentText(op.inputs[i], params.rgvarg[slot], arguments[i]);
            if (hr == ZVSOAP_E_ARGUMENT_NOT_XML) {
                fail(hr, L"Argument " + std::to_wstring(i + 1) + L" holds characters XML cannot carry.");
            }
            if (FAILED(hr)) {
                if (argError) *argError = slot;
                return hr;
            }
        }
        const std::optional<Endpoint> endpoint = parseEndpoint(settings.endpointUrl);
        if (!endpoint) fail(ZVSOAP_E_BAD_ENDPOINT_URL, L"The endpoint URL is not an http or https URL.");

        auto job = std::make_shared<ExchangeJob>();
        job->operation = op;
        job->settings = settings;
        job->endpoint = *endpoint;
        job->requestEnvelope = writeRequestEnvelope(op, arguments);
        runWithDeadline(job);
        ReceivedMessage message = job->finish();
        if (message.outcome.isFault) return reportFault(message.outcome.fault, exception);
        VARIANT value;
        ::VariantInit(&value);
        storeResult(message, &value);
        if (result) {
            *result = value;  // the caller owns it now
        } else {
            ::VariantClear(&value);
        }
        clearErrorInfo();
        return S_OK;
    } catch (...) {
        return failureResult();
    }
}

}  // namespace zvsoap
