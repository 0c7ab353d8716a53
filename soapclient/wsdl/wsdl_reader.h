// Reads a WSDL 1.1 description with MSXML 6.0 (DOMDocument60, DTDs refused,
// nothing external resolved) and describes one port of one service: its
// address and the operations of its SOAP 1.1 binding. Imports are not
// fetched; unknown extension elements are ignored.
#pragma once

#include "soapclient/wsdl/service_description.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zvsoap {

struct WsdlSelection {
    std::wstring service;    // empty: the only service
    std::wstring port;       // empty: the service's first SOAP 1.1 port
    std::wstring nameSpace;  // non-empty: must equal the targetNamespace
};

// Throws Failure with one of the MSSoapInit2 codes of errors.h. The file is
// read on every call; a description of the same bytes and selection read
// before in this process is reused (shared, never changed).
std::shared_ptr<const ServiceDescription> readWsdlFile(const std::wstring& path, const WsdlSelection& selection);
ServiceDescription readWsdl(const std::vector<uint8_t>& bytes, const WsdlSelection& selection);

}  // namespace zvsoap
