// Class and interface identifiers of our SOAP client component (ZVSoap.dll):
// the component implements them, ZVDLL and the host programs ask for them.
#pragma once

#include <guiddef.h>

namespace zv {

// The SOAP client class. {7F017F97-9257-11D5-87EA-00B0D0BE6479}
inline constexpr CLSID kClsidSoapClient = {
    0x7F017F97, 0x9257, 0x11D5, {0x87, 0xEA, 0x00, 0xB0, 0xD0, 0xBE, 0x64, 0x79}};
// ISoapClient. {7F017F92-9257-11D5-87EA-00B0D0BE6479}
inline constexpr IID kIidISoapClient = {0x7F017F92, 0x9257, 0x11D5, {0x87, 0xEA, 0x00, 0xB0, 0xD0, 0xBE, 0x64, 0x79}};
// IReceivedAttachment. {C0C9F1C0-0039-427B-8ACC-AD172FE557A8}
inline constexpr IID kIidIReceivedAttachment = {
    0xC0C9F1C0, 0x0039, 0x427B, {0x8A, 0xCC, 0xAD, 0x17, 0x2F, 0xE5, 0x57, 0xA8}};

}  // namespace zv
