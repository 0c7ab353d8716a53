// The SOAP 1.1 request envelope of one operation call, as UTF-8.
//
//   rpc:       Body > ns:operation (in soap:body's namespace) > one unqualified
//              accessor per part, xsi:type on each when the use is encoded
//   document:  wrapped: Body > the part's element > one element per input;
//              bare: Body > one element per part
#pragma once

#include "soapclient/request/argument_text.h"
#include "soapclient/wsdl/service_description.h"

#include <string>
#include <vector>

namespace zvsoap {

// `arguments` are in parameter order, one per operation.inputs entry.
std::string writeRequestEnvelope(const Operation& operation, const std::vector<ArgumentText>& arguments);

}  // namespace zvsoap
