// One call of a remote operation through Invoke: the arguments become a
// request envelope, the exchange runs under the connector's settings, and
// the response becomes the result VARIANT or a failure.
#pragma once

#include "soapclient/com/connector_settings.h"
#include "soapclient/wsdl/service_description.h"

#include <oaidl.h>

namespace zvsoap {

// `params` holds the arguments last-first. `result` (may be null) receives
// the result, owned by the caller. A SOAP Fault gives DISP_E_EXCEPTION with
// `exception` filled (when not null); other failures their own code.
HRESULT callOperation(const Operation& operation, const ConnectorSettings& settings, const DISPPARAMS& params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) noexcept;

}  // namespace zvsoap
