// Class and interface identifiers of the component (declared once, in
// common/soap_client_ids.h, for the component and its users), and the MSXML
// 6.0 classes it uses (mingw's msxml2.h stops at 4.0).
#pragma once

#include "common/soap_client_ids.h"

#include <guiddef.h>

namespace zvsoap {

using zv::kClsidSoapClient;
using zv::kIidIReceivedAttachment;
using zv::kIidISoapClient;

// MSXML 6.0 DOMDocument60. {88D96A05-F192-11D4-A65F-0040963251E5}
inline constexpr CLSID kClsidDomDocument60 = {
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// MSXML 6.0 SAXXMLReader60. {88D96A0C-F192-11D4-A65F-0040963251E5}
inline constexpr CLSID kClsidSaxXmlReader60 = {
    0x88D96A0C, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

}  // namespace zvsoap
