// ZVSoap.dll as the library uses it: registered with regsvr32, created by
// CLSID and driven by name through IDispatch, against the reference service
// and the misbehaving test server on loopback. run_component_tests.py starts
// the servers and passes their places in the environment:
//   ZVC_WORK, ZVC_WORK_UNIX  a scratch folder (Windows and Unix paths)
//   ZVC_CONTENT              the service's content folder
//   ZVC_WSDL_DIME|MIME|MTOM  install WSDLs of three reference services
//   ZVC_FAULT_URL            the test server (configured through /__config)
//   ZVC_DEAD_URL             a loopback address where nothing listens
//   ZVC_TLS_URL              an https endpoint with a self-signed certificate
//   ZVC_TUNNEL_PROXY         squid asking for Basic zvuser:zv-pw-6
//   ZVC_TUNNEL_URL           an https origin behind it, whose certificate
//                            ZVC_TUNNEL_CA (a PEM root) signed; it writes the
//                            header block of every request to ZVC_TUNNEL_SEEN
//   ZVC_OTHER_VOLUME         a scratch folder on another volume than %TEMP%
#include "tests/component/component_client.h"
#include "tests/support/row_names.h"

#include "soapclient/com/errors.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zvc {
namespace {

// The target namespace that the default init arguments and most init failure rows expect of the
// reference WSDL.
constexpr wchar_t kNamespace[] = L"http://tempuri.org/ZidoVoredu/wsdl/";

// Paths in the scratch and content folders. SetUp refuses to run without ZVC_WORK, so work never
// builds a path from an empty variable.
std::wstring work(const std::wstring& name) { return env(L"ZVC_WORK") + L"\\" + name; }
std::wstring content(const std::wstring& name) { return env(L"ZVC_CONTENT") + L"\\" + name; }

// Keeps only the low byte of each character, so it suits the ASCII paths, URLs and names these
// tests embed or print; it is not a UTF-8 encoding.
std::string narrow(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) out += static_cast<char>(c);
    return out;
}

// Replaces the fault server's behaviour (a JSON object of its options).
void configureFaultServer(const std::string& json) {
    httpRequest(env(L"ZVC_FAULT_URL").substr(0, env(L"ZVC_FAULT_URL").rfind(L'/')) + L"/__reset", L"POST");
    const std::string answer =
        httpRequest(env(L"ZVC_FAULT_URL").substr(0, env(L"ZVC_FAULT_URL").rfind(L'/')) + L"/__config", L"POST", json);
    // An answer that mentions error fails the calling test. A fatal assertion in a helper returns
    // only from the helper, so the test itself goes on.
    ASSERT_EQ(answer.find("error"), std::string::npos) << answer;
}

std::string faultServerRequests() {
    // The server's log of requests since its last reset, as JSON text; callers search it as plain
    // text.
    return httpRequest(env(L"ZVC_FAULT_URL").substr(0, env(L"ZVC_FAULT_URL").rfind(L'/')) + L"/__requests", L"GET");
}

// A fresh client initialised from `wsdl` (the DIME service's by default).
class ClientTest : public ::testing::Test {
protected:
    // Every test stops here when it is not run through the runner script, since all paths and URLs
    // come from its environment.
    void SetUp() override {
        ASSERT_FALSE(env(L"ZVC_WORK").empty()) << "run through run_component_tests.py";
        ASSERT_EQ(TestSoapClient::create(client_), S_OK);
    }
    // Takes the defaults of TestSoapClient::init: the reference service, its SOAP port and
    // namespace, and no WSML.
    void initWith(const std::wstring& wsdlVariable) { ASSERT_EQ(client_.init(env(wsdlVariable.c_str())), S_OK); }
    // A client whose endpoint is the test server.
    void initAtFaultServer(long timeoutMs = 30000) {
        initWith(L"ZVC_WSDL_DIME");
        // The WSDL supplies only the operations. The endpoint is overwritten so that calls reach
        // the test server, whose answer each test configures beforehand.
        ASSERT_EQ(client_.putProperty(L"EndPointURL", bstrArg(env(L"ZVC_FAULT_URL")).get()), S_OK);
        // The timeout is written separately so SlowServer can pass a short one.
        ASSERT_EQ(client_.putProperty(L"Timeout", intArg(timeoutMs).get()), S_OK);
    }
    TestSoapClient client_;
};

// ------------------------------------------------------------ MSSoapInit2

TEST_F(ClientTest, InitReadsThePortAndItsOperations) {
    initWith(L"ZVC_WSDL_DIME");
    const CallResult url = client_.getProperty(L"EndPointURL");
    ASSERT_EQ(url.hr, S_OK);
    ASSERT_EQ(url.value.type(), VT_BSTR);
    // The endpoint must appear verbatim as a location attribute in the raw WSDL bytes, so the
    // address is taken from the file unchanged.
    const std::string wsdl(reinterpret_cast<const char*>(readFile(env(L"ZVC_WSDL_DIME")).data()),
                           readFile(env(L"ZVC_WSDL_DIME")).size());
    const std::wstring address(url.value.get().bstrVal);
    EXPECT_NE(wsdl.find("location=\"" + narrow(address) + "\""), std::string::npos) << narrow(address);

    // Operation names resolve regardless of case: the exact name, an all lower case name and an
    // all upper case name all succeed.
    for (const wchar_t* name : {L"GetUpdateVersion", L"getupdateversion", L"GETZVTLOADERFILEEX"}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        EXPECT_EQ(client_.dispatch()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK)
            << narrow(name);
    }
    // An unknown name must fail with DISP_E_UNKNOWNNAME and leave the id at DISPID_UNKNOWN.
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchOperation")};
    DISPID id = 0;
    EXPECT_EQ(client_.dispatch()->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_SYSTEM_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

// One row for each way MSSoapInit2 can fail: how its input is made, the five arguments, and the
// code it must return.
struct InitFailureRow {
    const char* name;
    // How the WSDL file is made from the real one; nullptr: no file at all.
    std::string (*makeWsdl)(const std::string& real);
    bool folderInstead;  // name the scratch folder itself as the WSDL
    const wchar_t* service;
    const wchar_t* port;
    const wchar_t* nameSpace;
    const wchar_t* wsml;
    HRESULT expected;
};

std::string same(const std::string& real) { return real; }
std::string cutInHalf(const std::string& real) { return real.substr(0, real.size() / 2); }
// Places an internal DTD with one harmless entity right after the XML declaration. The reader must
// refuse any DTD, so this row expects ZVSOAP_E_WSDL_DTD. It assumes the real WSDL opens with an
// XML declaration.
std::string withDtd(const std::string& real) {
    const size_t end = real.find("?>") + 2;
    return real.substr(0, end) + "\n<!DOCTYPE definitions [<!ENTITY v \"x\">]>" + real.substr(end);
}
std::string notWsdl(const std::string&) { return "<?xml version=\"1.0\"?><catalog><item/></catalog>"; }
// Changes the scheme of the first http location to ftp, so the address fails the endpoint check.
std::string ftpAddress(const std::string& real) {
    std::string out = real;
    const size_t at = out.find("location=\"http://");
    out.replace(at, 19, "location=\"ftp://");
    return out;
}
// Changes the first occurrence of the SOAP binding namespace, the declaration that ends in a
// quote, to the SOAP 1.2 one. Elements under that prefix then belong to SOAP 1.2, and the port has
// no SOAP 1.1 binding left.
std::string soap12(const std::string& real) {
    std::string out = real;
    const std::string from = "http://schemas.xmlsoap.org/wsdl/soap/\"";
    out.replace(out.find(from), from.size(), "http://schemas.xmlsoap.org/wsdl/soap12/\"");
    return out;
}

// Rows without makeWsdl write no file: MissingFile names a path that does not exist, and
// FolderNotFile names the scratch folder itself. Only OtherNamespace changes the namespace, and
// only WsmlGiven passes a WSML path.
const InitFailureRow kInitFailures[] = {
    {"MissingFile", nullptr, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_WSDL_NOT_FOUND},
    {"FolderNotFile", nullptr, true, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_WSDL_UNREADABLE},
    {"NotWellFormed", cutInHalf, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"",
     ZVSOAP_E_WSDL_NOT_WELL_FORMED},
    {"HasADtd", withDtd, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_WSDL_DTD},
    {"IsNotAWsdl", notWsdl, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_WSDL_INVALID},
    {"UnknownService", same, false, L"Elsewhere", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_SERVICE_NOT_FOUND},
    {"UnknownPort", same, false, L"ZidoVoredu", L"OtherPort", kNamespace, L"", ZVSOAP_E_PORT_NOT_FOUND},
    {"OtherNamespace", same, false, L"ZidoVoredu", L"UpdateSoapPort", L"http://example.org/ZidoVoredu/wsdl/", L"",
     ZVSOAP_E_NAMESPACE_MISMATCH},
    {"Soap12Binding", soap12, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_UNSUPPORTED_BINDING},
    {"AddressNotHttp", ftpAddress, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"", ZVSOAP_E_BAD_ENDPOINT_URL},
    {"WsmlGiven", same, false, L"ZidoVoredu", L"UpdateSoapPort", kNamespace, L"C:\\types.wsml",
     ZVSOAP_E_WSML_UNSUPPORTED},
};

class InitFailure : public ClientTest, public ::testing::WithParamInterface<InitFailureRow> {};

TEST_P(InitFailure, ReturnsItsOwnCodeAndLeavesTheClientUnusable) {
    const InitFailureRow& row = GetParam();
    // FolderNotFile passes the scratch folder, which exists but cannot be read as a file, so the
    // expected code is unreadable rather than not found.
    const std::wstring path =
        row.folderInstead ? env(L"ZVC_WORK") : work(widen(std::string("init-") + row.name + ".wsdl"));
    // Each derived file starts from the DIME service's install WSDL and is rewritten on every run,
    // so a change to the real file reaches all rows.
    if (row.makeWsdl) {
        const std::vector<uint8_t> real = readFile(env(L"ZVC_WSDL_DIME"));
        writeFile(path, row.makeWsdl(std::string(real.begin(), real.end())));
    }
    EXPECT_EQ(client_.init(path, row.service, row.port, row.nameSpace, row.wsml), row.expected);
    // After a failed init the client must not be usable: reading the endpoint reports
    // ZVSOAP_E_NOT_INITIALIZED.
    EXPECT_EQ(client_.getProperty(L"EndPointURL").hr, ZVSOAP_E_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitFailure, ::testing::ValuesIn(kInitFailures), zv::test::RowName());

// ------------------------------------------------------ connector properties

TEST_F(ClientTest, EndPointUrlWrittenRedirectsTheCall) {
    ASSERT_EQ(client_.init(env(L"ZVC_WSDL_DIME")), S_OK);
    // The address read from the WSDL is kept so it can be restored later.
    const std::wstring live = client_.getProperty(L"EndPointURL").value.get().bstrVal;
    ASSERT_EQ(client_.putProperty(L"EndPointURL", bstrArg(env(L"ZVC_DEAD_URL")).get()), S_OK);
    EXPECT_EQ(std::wstring(client_.getProperty(L"EndPointURL").value.get().bstrVal), env(L"ZVC_DEAD_URL"));
    // The written address must take effect on the next call: nothing listens at the dead address,
    // so the call fails to connect.
    EXPECT_EQ(client_.call(L"GetUpdateVersion", {}).hr, ZVSOAP_E_CONNECT);

    // Restoring the WSDL's address must make calls work again, which shows that the property can
    // be changed both ways.
    ASSERT_EQ(client_.putProperty(L"EndPointURL", bstrArg(live).get()), S_OK);
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    EXPECT_EQ(r.hr, S_OK) << narrow(r.description);
}

TEST_F(ClientTest, PropertyNamesAndTypesAreChecked) {
    initWith(L"ZVC_WSDL_DIME");
    // Unknown property names fail the same way for get and put, and a text that is not a number
    // fails Timeout with a type mismatch.
    EXPECT_EQ(client_.putProperty(L"NoSuchProperty", bstrArg(L"x").get()), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(client_.getProperty(L"NoSuchProperty").hr, DISP_E_UNKNOWNNAME);
    EXPECT_EQ(client_.putProperty(L"Timeout", bstrArg(L"soon").get()), DISP_E_TYPEMISMATCH);
    // A numeric text is converted: the scheme written as text reads back as a VT_I4 with the same
    // value.
    EXPECT_EQ(client_.putProperty(L"WinHTTPAuthScheme", bstrArg(L"27").get()), S_OK);
    const CallResult schemes = client_.getProperty(L"WinHTTPAuthScheme");
    EXPECT_EQ(schemes.value.type(), VT_I4);
    EXPECT_EQ(schemes.value.get().lVal, 27);
    const CallResult timeout = client_.getProperty(L"Timeout");
    EXPECT_EQ(timeout.value.type(), VT_I4);
    // Timeout was never written in this test, so 30000 is what the client reports right after
    // init.
    EXPECT_EQ(timeout.value.get().lVal, 30000);
}

// ----------------------------------------------------------------- results

std::wstring fileText(const std::wstring& path) {
    // Content files are read as UTF-8 and widened, so they compare with the UTF-16 BSTR results
    // character for character.
    const std::vector<uint8_t> bytes = readFile(path);
    return widen(std::string(bytes.begin(), bytes.end()));
}

TEST_F(ClientTest, TextResultsArriveExactly) {
    initWith(L"ZVC_WSDL_DIME");
    zv::UniqueVariant channel = intArg(2);
    // The result for argument 2 must equal version2-2.txt exactly, with the length taken from the
    // BSTR so embedded nulls would count.
    const CallResult version = client_.call(L"GetUpdateVersion2", {&channel.get()});
    ASSERT_EQ(version.hr, S_OK) << narrow(version.description);
    ASSERT_EQ(version.value.type(), VT_BSTR);
    EXPECT_EQ(std::wstring(version.value.get().bstrVal, ::SysStringLen(version.value.get().bstrVal)),
              fileText(content(L"version2-2.txt")));

    zv::UniqueVariant zero = intArg(0);
    zv::UniqueVariant section = bstrArg(L"");
    // A zero and an empty section name are sent as real arguments; the expected text is
    // config-0.xml.
    const CallResult config = client_.call(L"GetConfigXML", {&zero.get(), &section.get()});
    ASSERT_EQ(config.hr, S_OK) << narrow(config.description);
    EXPECT_EQ(std::wstring(config.value.get().bstrVal, ::SysStringLen(config.value.get().bstrVal)),
              fileText(content(L"config-0.xml")));
}

// Reads only the element count of the first dimension from pvData, so it expects a one-dimensional
// byte array. Other types or a null array give an empty vector, which differs from any non-empty
// file.
std::vector<uint8_t> arrayBytes(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return {};
    const auto* data = static_cast<const uint8_t*>(v.parray->pvData);
    return std::vector<uint8_t>(data, data + v.parray->rgsabound[0].cElements);
}

TEST_F(ClientTest, Base64ResultIsByteExact) {
    initWith(L"ZVC_WSDL_DIME");
    zv::UniqueVariant kind = intArg(1);
    zv::UniqueVariant name = bstrArg(L"tools");
    zv::UniqueVariant offset = intArg(0);
    zv::UniqueVariant length = intArg(0);
    // The inline base64 result must decode to exactly the bytes of packages\tools.zip.
    const CallResult r = client_.call(L"GetInstallFile4", {&kind.get(), &name.get(), &offset.get(), &length.get()});
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(r.value.type(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(arrayBytes(r.value.get()), readFile(content(L"packages\\tools.zip")));
}

TEST_F(ClientTest, WrongArgumentsAreRefusedBeforeAnythingIsSent) {
    initWith(L"ZVC_WSDL_DIME");
    zv::UniqueVariant text = bstrArg(L"two");
    // A text where an int is declared must fail before anything is sent. argError 0 names the only
    // argument, because indices count in the reversed order and there is just one.
    const CallResult wrongType = client_.call(L"GetUpdateVersion2", {&text.get()});
    EXPECT_EQ(wrongType.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(wrongType.argError, 0u);
    // Too few arguments fail with DISP_E_BADPARAMCOUNT, also before any request.
    EXPECT_EQ(client_.call(L"GetUpdateVersion2", {}).hr, DISP_E_BADPARAMCOUNT);
}

// ------------------------------------------------------------- attachments

struct AttachmentRow {
    const char* name;
    const wchar_t* wsdl;
};

// The three attachment encodings, each served by its own reference service WSDL.
const AttachmentRow kEncodings[] = {
    {"Dime", L"ZVC_WSDL_DIME"},
    {"Mime", L"ZVC_WSDL_MIME"},
    {"Mtom", L"ZVC_WSDL_MTOM"},
};

class Attachment : public ClientTest, public ::testing::WithParamInterface<AttachmentRow> {
protected:
    // init runs inside fetch so each encoding row picks its own WSDL; GetInstallFile2 returns the
    // attachment as an object result.
    CallResult fetch(long kind) {
        initWith(GetParam().wsdl);
        zv::UniqueVariant k = intArg(kind);
        return client_.call(L"GetInstallFile2", {&k.get()});
    }
    // Targets go to the scratch folder with the encoding in their names, such as Dime-saved.zip,
    // so rows never share a file.
    std::wstring target(const char* what) { return work(widen(std::string(GetParam().name) + "-" + what + ".zip")); }
};

TEST_P(Attachment, IsSavedByteExact) {
    // Kind 5 is compared with install-5.zip from the content folder.
    const CallResult r = fetch(5);
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(r.value.type(), VT_DISPATCH);
    const std::wstring path = target("saved");
    ASSERT_EQ(saveAttachment(r.value.get(), path, true), S_OK);
    EXPECT_EQ(readFile(path), readFile(content(L"install-5.zip")));
    std::printf("[ byte-exact ] %s attachment: %zu bytes\n", GetParam().name, readFile(path).size());
}

TEST_P(Attachment, SaveReplacesAnExistingFile) {
    const std::wstring path = target("replaced");
    writeFile(path, "an older package");
    const CallResult r = fetch(1);
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(saveAttachment(r.value.get(), path, true), S_OK);
    EXPECT_EQ(readFile(path), readFile(content(L"install-1.zip")));
    // Overwriting must leave no ~zvs* work file beside the target.
    EXPECT_TRUE(listFiles(env(L"ZVC_WORK"), L"~zvs*").empty());
}

TEST_P(Attachment, SaveWithoutOverwriteRefusesAnExistingFile) {
    const std::wstring path = target("kept");
    writeFile(path, "keep me");
    const CallResult r = fetch(1);
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    // Without overwrite, an existing target fails with ERROR_FILE_EXISTS and keeps the bytes
    // written before.
    EXPECT_EQ(saveAttachment(r.value.get(), path, false), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    const std::vector<uint8_t> kept = readFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    // A new name is fine without overwrite.
    EXPECT_EQ(saveAttachment(r.value.get(), target("fresh"), false), S_OK);
}

TEST_P(Attachment, SaveIntoAMissingFolderLeavesNothingBehind) {
    // The folder is never created. The save must fail with path-not-found, must not create the
    // folder, and must leave no ~zvs* file in the scratch folder.
    const std::wstring folder = work(widen(std::string(GetParam().name) + "-absent"));
    const CallResult r = fetch(1);
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    EXPECT_EQ(saveAttachment(r.value.get(), folder + L"\\ZVTLoader.zip", true),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fileExists(folder));
    EXPECT_TRUE(listFiles(env(L"ZVC_WORK"), L"~zvs*").empty());
}

TEST_P(Attachment, TemporaryFileGoesWithTheObject) {
    // zvs*.tmp files in %TEMP% are the received attachments; comparing counts before and after
    // shows one appears with the result.
    const std::vector<std::wstring> before = listFiles(tempFolder(), L"zvs*.tmp");
    {
        // The inner scope ends the result's life, and the attachment object goes with it.
        const CallResult r = fetch(5);
        ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
        EXPECT_GT(listFiles(tempFolder(), L"zvs*.tmp").size(), before.size());
    }
    // Once the object is gone, its temporary file must be gone too, so the count returns to the
    // earlier one.
    EXPECT_EQ(listFiles(tempFolder(), L"zvs*.tmp").size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Encodings, Attachment, ::testing::ValuesIn(kEncodings), zv::test::RowName());

// ------------------------------------------------------------ saving

// The DACL of `path` in SDDL, or "<error N>".
std::wstring daclText(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                nullptr, &dacl, nullptr, &descriptor);
    // A read error becomes text such as <error 5>, so a failing read shows in the comparison
    // message instead of stopping the test.
    if (error) return L"<error " + std::to_wstring(error) + L">";
    LPWSTR text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr);
    // A failed conversion reads as ?. Both buffers come from these APIs' own allocations and go
    // back with LocalFree.
    std::wstring out = text ? text : L"?";
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return out;
}

// The entries of `path`'s DACL as "type mask sid" lines; with `inheritable`
// only those a folder passes on to files (without their inheritance flags).
std::vector<std::wstring> daclEntries(const std::wstring& path, bool inheritable = false) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::wstring> out;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return {L"<unreadable>"};
    }
    ACL_SIZE_INFORMATION info{};
    ::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
    // Walks the entries in order. Only the header, mask and SID start are read, and these sit at
    // the same offsets in the allowed and denied entry types, so the ACCESS_ALLOWED_ACE view
    // covers both.
    for (DWORD i = 0; i < info.AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        // With inheritable set, only entries that a folder passes to files (object inherit) count.
        // The flags are left out of each line, so a file's inherited copies compare equal to the
        // folder's.
        if (inheritable && !(ace->Header.AceFlags & OBJECT_INHERIT_ACE)) continue;
        LPWSTR sid = nullptr;
        ::ConvertSidToStringSidW(&ace->SidStart, &sid);
        wchar_t line[160];
        // Each line holds the entry type as a number, the mask as eight hex digits and the SID in
        // string form.
        std::swprintf(line, 160, L"%u %08lx %ls", ace->Header.AceType, ace->Mask, sid ? sid : L"?");
        ::LocalFree(sid);
        out.push_back(line);
    }
    ::LocalFree(descriptor);
    return out;
}

// Applies the DACL of an SDDL string as protected, so nothing inherited from the parent folder is
// merged in; the parsed descriptor is freed after the call.
bool setDacl(const std::wstring& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD error = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return error == ERROR_SUCCESS;
}

// Where a package is saved: beside %TEMP% (the received file itself becomes
// the target) or on another volume (its bytes are copied there).
struct VolumeRow {
    const char* name;
    const wchar_t* folder;  // environment variable naming a scratch folder
    // True where saving moves the received temporary file into place instead of copying its bytes.
    bool renamed;
};

// The other-volume row needs ZVC_OTHER_VOLUME; SetUp stops the test when it is unset.
const VolumeRow kVolumes[] = {
    {"SameVolume", L"ZVC_WORK", true},
    {"OtherVolume", L"ZVC_OTHER_VOLUME", false},
};

class Save : public ClientTest, public ::testing::WithParamInterface<VolumeRow> {
protected:
    // Every Save test uses the DIME service; the row chooses only the target folder.
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_FALSE(env(GetParam().folder).empty());
        initWith(L"ZVC_WSDL_DIME");
    }
    CallResult fetch(long kind = 5) {
        zv::UniqueVariant k = intArg(kind);
        return client_.call(L"GetInstallFile2", {&k.get()});
    }
    // A fresh folder of this test in the row's scratch folder.
    std::wstring folder(const std::wstring& name) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The parameterised test's name, cut to 40 characters, with its slash (as in Name/0)
        // turned into a dash so it stays one path component. The directory's creation is not
        // checked, so a folder left from an earlier run is reused.
        std::wstring path = env(GetParam().folder) + L"\\" + widen(test->name()).substr(0, 40) + L"-" + name;
        for (wchar_t& c : path) c = c == L'/' ? L'-' : c;
        ::CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }
    // Tests compare counts rather than absolute numbers, since received files from earlier may
    // already be in %TEMP%.
    static size_t received() { return listFiles(tempFolder(), L"zvs*.tmp").size(); }
    // The expected bytes of a kind, install-5.zip by default.
    static std::vector<uint8_t> package(long kind = 5) {
        return readFile(content(L"install-" + std::to_wstring(kind) + L".zip"));
    }
};

TEST_P(Save, RenamesTheReceivedFileOnItsVolumeAndCopiesItElsewhere) {
    const std::wstring dir = folder(L"pkg");
    const size_t before = received();
    CallResult r = fetch();
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    // The fetch must create exactly one received file.
    ASSERT_EQ(received(), before + 1);
    ASSERT_EQ(saveAttachment(r.value.get(), dir + L"\\first.zip", true), S_OK);
    EXPECT_EQ(readFile(dir + L"\\first.zip"), package());
    // Renamed: the received file is the target now. Copied: it stays.
    EXPECT_EQ(received(), GetParam().renamed ? before : before + 1);
    // A second save reads the first one's file (unchanged) or the received one.
    ASSERT_EQ(saveAttachment(r.value.get(), dir + L"\\second.zip", true), S_OK);
    EXPECT_EQ(readFile(dir + L"\\second.zip"), package());
    // Neither save may leave a ~zvs* file in the target folder.
    EXPECT_TRUE(listFiles(dir, L"~zvs*").empty());
    // Releasing the result must remove the received file where it stayed, while the first target
    // keeps its bytes even when it was the renamed received file.
    r.value.reset();
    EXPECT_EQ(received(), before);
    EXPECT_EQ(readFile(dir + L"\\first.zip"), package());  // the object let go of nothing it gave away
}

TEST_P(Save, ASecondSaveRefusesAFirstTargetChangedSince) {
    const std::wstring dir = folder(L"changed");
    const CallResult r = fetch();
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(saveAttachment(r.value.get(), dir + L"\\first.zip", true), S_OK);
    // The host rewrites the first target between the two saves.
    writeFile(dir + L"\\first.zip", "changed by the host");
    const HRESULT second = saveAttachment(r.value.get(), dir + L"\\second.zip", true);
    // After a rename, the second save would read the changed first target, so it must fail and
    // write nothing. After a copy, the received file is untouched and the second save works.
    if (GetParam().renamed) {
        EXPECT_EQ(second, ZVSOAP_E_TEMP_FILE);  // never a copy of other bytes
        EXPECT_FALSE(fileExists(dir + L"\\second.zip"));
    } else {
        EXPECT_EQ(second, S_OK);
        EXPECT_EQ(readFile(dir + L"\\second.zip"), package());
    }
    EXPECT_TRUE(listFiles(dir, L"~zvs*").empty());
}

TEST_P(Save, AReplacedFileKeepsItsAttributesAndSecurity) {
    const std::wstring dir = folder(L"kept");
    const std::wstring path = dir + L"\\ZVClientUpdate.zip";
    writeFile(path, "an older package");
    // A protected DACL and hidden plus archive attributes make this file differ from what a new
    // file in this folder would get.
    ASSERT_TRUE(setDacl(path, L"D:P(A;;FA;;;WD)"));
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const std::wstring dacl = daclText(path);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    ASSERT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    // A file written afresh would look otherwise, so keeping shows.
    writeFile(dir + L"\\fresh.bin", "x");
    ASSERT_NE(daclText(dir + L"\\fresh.bin"), dacl);

    const CallResult r = fetch();
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(saveAttachment(r.value.get(), path, true), S_OK);
    EXPECT_EQ(readFile(path), package());
    // Replacing must keep the old file's DACL and attributes exactly, which shows the content was
    // written into the existing file's identity.
    EXPECT_EQ(daclText(path), dacl);
    EXPECT_EQ(::GetFileAttributesW(path.c_str()), attributes);
    EXPECT_TRUE(listFiles(dir, L"~zvs*").empty());
}

TEST_P(Save, AReadOnlyTargetStaysReadOnlyOrStaysAsItWas) {
    const std::wstring dir = folder(L"readonly");
    const std::wstring path = dir + L"\\ZVClientUpdate.zip";
    writeFile(path, "an older package");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const CallResult r = fetch();
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    // A read-only target may be refused or replaced depending on the platform. Either way it must
    // not end up half replaced, and no work file may remain.
    const HRESULT saved = saveAttachment(r.value.get(), path, true);
    if (SUCCEEDED(saved)) {  // Wine replaces read-only files
        EXPECT_EQ(readFile(path), package());
        EXPECT_TRUE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    } else {  // Windows refuses
        const std::vector<uint8_t> kept = readFile(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older package");
    }
    EXPECT_TRUE(listFiles(dir, L"~zvs*").empty());
}

TEST_P(Save, ANewFileTakesTheEntriesItsFolderPassesOn) {
    const std::wstring dir = folder(L"inherits");
    // OICI entries make the folder pass them to new files and subfolders; the protection keeps
    // entries from above out.
    ASSERT_TRUE(setDacl(dir, L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)"));
    const std::vector<std::wstring> passedOn = daclEntries(dir, true);
    ASSERT_FALSE(passedOn.empty());
    // The received file's own entries (those of %TEMP%) are not these.
    const std::wstring elsewhere = tempFolder() + L"\\zvc-entries.bin";
    writeFile(elsewhere, "x");
    ASSERT_NE(daclEntries(elsewhere), passedOn);
    ::DeleteFileW(elsewhere.c_str());

    const CallResult r = fetch();
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(saveAttachment(r.value.get(), dir + L"\\new.zip", true), S_OK);
    EXPECT_EQ(readFile(dir + L"\\new.zip"), package());
    // The saved file must carry exactly the entries its folder passes on, not those of %TEMP%.
    EXPECT_EQ(daclEntries(dir + L"\\new.zip"), passedOn);
}

TEST_P(Save, ATargetOfMaxPathMinusOneCharacters) {
    // Folders of 40 characters, then a name that makes the full path 259
    // characters long: no room for a longer temporary name beside it.
    std::wstring dir = folder(L"long");
    while (dir.size() < 200) {
        dir += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // The file name takes what is left of MAX_PATH - 1 after the folder, a backslash and .zip. For
    // example, a 210-character folder gives 260 - 1 - 210 - 1 - 4 = 44 p characters.
    const std::wstring path = dir + L"\\" + std::wstring(MAX_PATH - 1 - dir.size() - 1 - 4, L'p') + L".zip";
    ASSERT_EQ(path.size(), static_cast<size_t>(MAX_PATH - 1));
    const CallResult r = fetch();
    ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
    ASSERT_EQ(saveAttachment(r.value.get(), path, true), S_OK);
    // Counts the folder's entries without . and .., so exactly one means nothing was left beside
    // the package.
    const auto files = [&] {
        std::vector<std::wstring> names = listFiles(dir, L"*");
        names.erase(
            std::remove_if(names.begin(), names.end(), [](const std::wstring& n) { return n == L"." || n == L".."; }),
            names.end());
        return names.size();
    };
    EXPECT_EQ(readFile(path), package());
    EXPECT_EQ(files(), 1u);  // the package, nothing beside it
    // Replacing it works the same.
    ASSERT_EQ(saveAttachment(fetch(1).value.get(), path, true), S_OK);
    EXPECT_EQ(readFile(path), package(1));
    EXPECT_EQ(files(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Save, ::testing::ValuesIn(kVolumes), zv::test::RowName());

// The large downloads run one per process (run_component_tests.py filters
// them), so each peak working set is that download's own.
struct LargeRow {
    const char* name;
    const wchar_t* wsdl;  // null: inline base64 through GetInstallFile4
};

const LargeRow kLarge[] = {
    {"Dime", L"ZVC_WSDL_DIME"},
    {"Mime", L"ZVC_WSDL_MIME"},
    {"Mtom", L"ZVC_WSDL_MTOM"},
    {"InlineBase64", nullptr},
};

class Large : public ClientTest, public ::testing::WithParamInterface<LargeRow> {};

TEST_P(Large, DownloadIsByteExact) {
    const LargeRow& row = GetParam();
    // install-9.zip is the large package; without it the test stops before any call.
    const std::wstring expectedPath = content(L"install-9.zip");
    ASSERT_TRUE(fileExists(expectedPath)) << "the content folder has no large package";
    std::vector<uint8_t> got;
    // The peak before the call is printed beside the peak after it, so the log shows how much the
    // download itself added.
    const double before = peakWorkingSetMiB();
    initWith(row.wsdl ? row.wsdl : L"ZVC_WSDL_DIME");
    // The downloads' own connector timeout, as the library sets it.
    ASSERT_EQ(client_.putProperty(L"Timeout", intArg(600000).get()), S_OK);
    if (row.wsdl) {
        zv::UniqueVariant kind = intArg(9);
        CallResult r = client_.call(L"GetInstallFile2", {&kind.get()});
        ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
        const std::wstring path = work(widen(std::string("large-") + row.name + ".zip"));
        ASSERT_EQ(saveAttachment(r.value.get(), path, true), S_OK);
        // The result is released before the saved file is read back.
        r.value.reset();
        std::printf("[ peak       ] %s 64 MiB attachment: peak working set %.1f MiB (%.1f MiB before the call)\n",
                    row.name, peakWorkingSetMiB(), before);
        got = readFile(path);
    } else {
        zv::UniqueVariant kind = intArg(1);
        zv::UniqueVariant name = bstrArg(L"large");
        zv::UniqueVariant zero = intArg(0);
        // The inline row asks GetInstallFile4 for the package named large and compares it with
        // install-9.zip, the same bytes the attachment rows fetch.
        CallResult r = client_.call(L"GetInstallFile4", {&kind.get(), &name.get(), &zero.get(), &zero.get()});
        ASSERT_EQ(r.hr, S_OK) << narrow(r.description);
        std::printf("[ peak       ] %s 64 MiB result: peak working set %.1f MiB (%.1f MiB before the call)\n", row.name,
                    peakWorkingSetMiB(), before);
        got = arrayBytes(r.value.get());
    }
    const std::vector<uint8_t> expected = readFile(expectedPath);
    // EXPECT_TRUE rather than EXPECT_EQ keeps the assertion from printing two large vectors; only
    // their sizes go into the message.
    EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
    std::printf("[ byte-exact ] %s large download: %zu bytes, %s\n", row.name, got.size(),
                got == expected ? "identical" : "DIFFERENT");
}

INSTANTIATE_TEST_SUITE_P(Downloads, Large, ::testing::ValuesIn(kLarge), zv::test::RowName());

// A header that claims 4000000000 bytes of a base64 result: the result's
// array is reserved no larger than the envelope limit allows and grows with
// what arrives, so the address space grows by less than that limit (128 MiB).
// The body ends long before the claimed length: the call fails as cut short,
// or reads what came. Runs in a process of its own (run_component_tests.py),
// after one ordinary call that loads everything a call needs.
TEST_F(ClientTest, AClaimedContentLengthReservesNoMoreThanTheEnvelopeLimit) {
    // The first canned call loads everything a call needs, so the later measurement sees mostly
    // the result's reservation.
    configureFaultServer(R"({"canned": "bytes", "operation": "GetInstallFile4"})");
    initAtFaultServer();
    zv::UniqueVariant kind = intArg(1);
    zv::UniqueVariant name = bstrArg(L"tools");
    zv::UniqueVariant zero = intArg(0);
    const CallResult warm = client_.call(L"GetInstallFile4", {&kind.get(), &name.get(), &zero.get(), &zero.get()});
    ASSERT_EQ(warm.hr, S_OK) << std::hex << warm.hr << " " << narrow(warm.description);

    // declare_length makes the server claim 4000000000 bytes in its header while sending far less.
    configureFaultServer(R"({"canned": "bytes", "operation": "GetInstallFile4", "declare_length": 4000000000})");
    // Sampled right around the call: before.now is the base, and the later peak bounds what the
    // call reached.
    const VirtualSizes before = virtualSizesMiB();
    const CallResult r = client_.call(L"GetInstallFile4", {&kind.get(), &name.get(), &zero.get(), &zero.get()});
    const VirtualSizes after = virtualSizesMiB();
    // The body ends early, so either the truncation code or a result of what did arrive is
    // accepted.
    EXPECT_TRUE(r.hr == S_OK || r.hr == ZVSOAP_E_TRUNCATED_RESPONSE)
        << std::hex << r.hr << " " << narrow(r.description);
    if (r.hr == S_OK) {
        // The canned answer holds 4096 bytes, the size a successful result must have.
        EXPECT_EQ(arrayBytes(r.value.get()).size(), 4096u);
    }
    // A zero base means the system query failed, and the growth figure would mean nothing.
    ASSERT_GT(before.now, 0.0) << "the system does not tell the address space in use";
    // The call went no higher than the peak after it (which may be an
    // earlier one: that is why this runs in a process of its own).
    const double grew = std::max(after.peak, before.peak) - before.now;
    std::printf("[ peak       ] Content-Length 4000000000: result 0x%08lX, address space grew by at most %.1f MiB\n",
                static_cast<unsigned long>(r.hr), grew);
    EXPECT_LT(grew, 128.0);
}

// ------------------------------------------------------- result decisions

// The result is decided by what arrives: every way a result can arrive (rows)
// read through a WSDL that declares the result as each of the types that
// matter (columns): a string, base64Binary, a complex type of the WSDL's own
// schema that the component cannot map, and a type of a schema that is only
// imported. The test server sends each answer, plain or with its
// attachment in a MIME or DIME message.
enum class Framing { Plain, Mime, Mtom, Dime };

// The kinds of result a table cell can expect; only Fails uses the code in Expect.
enum class Outcome { Text, Bytes, Int, NullText, Empty, Attachment, Fails };

struct Expect {
    Outcome outcome;
    HRESULT code = S_OK;  // when it fails
};

constexpr Expect kText{Outcome::Text};
constexpr Expect kBytes{Outcome::Bytes};
constexpr Expect kInt{Outcome::Int};
constexpr Expect kNullText{Outcome::NullText};
constexpr Expect kEmpty{Outcome::Empty};
constexpr Expect kAttachment{Outcome::Attachment};
constexpr Expect failsWith(HRESULT code) { return Expect{Outcome::Fails, code}; }

struct DeclaredType {
    const char* name;
    const char* type;  // the output part's type attribute
};

// Column order matters: Arrival::expect is indexed by position in this array.
const DeclaredType kDeclared[] = {
    {"String", "xsd:string"},
    {"Base64", "xsd:base64Binary"},
    {"OwnComplex", "tns:Package"},
    {"Imported", "imp:Thing"},
};

struct Arrival {
    const char* name;
    Framing framing;
    const char* result;  // in the response wrapper
    const char* after;   // after the wrapper, in the Body
    Expect expect[4];    // by kDeclared
};

constexpr char kBase64Text[] = "AAEC/w==";  // 00 01 02 FF
// The bytes the test server sends as the attachment part; a saved attachment must equal them.
constexpr char kAttachmentBytes[] = "attachment bytes";

// One row for each way a result can arrive; the four expectations follow kDeclared's order. An
// untyped value becomes bytes only where base64Binary is declared, and stays text otherwise. An
// xsi:type on the value, in any of the three schema generations or SOAP encoding, overrides the
// declaration. Nil or null is a null string, or empty where base64Binary is declared. Any href to
// an attachment gives an attachment, a multiRef follows the type at either end, and element
// content, a dangling reference or a missing attachment fail with their own codes.
const Arrival kArrivals[] = {
    {"PlainText", Framing::Plain, "<Result>AAEC/w==</Result>", "", {kText, kBytes, kText, kText}},
    {"XsiString",
     Framing::Plain,
     "<Result xsi:type=\"xsd:string\">AAEC/w==</Result>",
     "",
     {kText, kText, kText, kText}},
    {"XsiEncodingString",
     Framing::Plain,
     "<Result xsi:type=\"SOAP-ENC:string\">AAEC/w==</Result>",
     "",
     {kText, kText, kText, kText}},
    {"XsiBase64Of1999",
     Framing::Plain,
     "<Result xsi99:type=\"xsd99:base64Binary\">AAEC/w==</Result>",
     "",
     {kBytes, kBytes, kBytes, kBytes}},
    {"XsiEncodingBase64",
     Framing::Plain,
     "<Result xsi:type=\"SOAP-ENC:base64\">AAEC/w==</Result>",
     "",
     {kBytes, kBytes, kBytes, kBytes}},
    {"XsiIntOf2000", Framing::Plain, "<Result xsi00:type=\"xsd00:int\">42</Result>", "", {kInt, kInt, kInt, kInt}},
    {"XsiEncodingInt", Framing::Plain, "<Result xsi:type=\"SOAP-ENC:int\">42</Result>", "", {kInt, kInt, kInt, kInt}},
    {"Nil", Framing::Plain, "<Result xsi:nil=\"true\"/>", "", {kNullText, kEmpty, kNullText, kNullText}},
    {"NullOf1999", Framing::Plain, "<Result xsi99:null=\"1\"/>", "", {kNullText, kEmpty, kNullText, kNullText}},
    {"HrefCid",
     Framing::Mime,
     "<Result href=\"cid:part-1@zv\"/>",
     "",
     {kAttachment, kAttachment, kAttachment, kAttachment}},
    {"HrefContentId",
     Framing::Mime,
     "<Result href=\"part-1@zv\"/>",
     "",
     {kAttachment, kAttachment, kAttachment, kAttachment}},
    {"HrefContentLocation",
     Framing::Mime,
     "<Result href=\"http://zv.invalid/data.bin\"/>",
     "",
     {kAttachment, kAttachment, kAttachment, kAttachment}},
    {"HrefDimeId",
     Framing::Dime,
     "<Result href=\"uuid:5D3C1A2B-0001\"/>",
     "",
     {kAttachment, kAttachment, kAttachment, kAttachment}},
    {"XopInclude",
     Framing::Mtom,
     "<Result><xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:part-1@zv\"/></Result>",
     "",
     {kAttachment, kAttachment, kAttachment, kAttachment}},
    {"MultiRefBase64",
     Framing::Plain,
     "<Result href=\"#id0\"/>",
     "<multiRef id=\"id0\" SOAP-ENC:root=\"0\" xsi:type=\"SOAP-ENC:base64\">AAEC/w==</multiRef>",
     {kBytes, kBytes, kBytes, kBytes}},
    {"MultiRefUntyped",
     Framing::Plain,
     "<Result href=\"#id0\"/>",
     "<multiRef id=\"id0\">AAEC/w==</multiRef>",
     {kText, kBytes, kText, kText}},
    {"MultiRefTypedAtTheReference",
     Framing::Plain,
     "<Result href=\"#id0\" xsi:type=\"xsd:base64Binary\"/>",
     "<multiRef id=\"id1\">x</multiRef><multiRef id=\"id0\">AAEC/w==</multiRef>",
     {kBytes, kBytes, kBytes, kBytes}},
    {"MultiRefToAnAttachment",
     Framing::Mime,
     "<Result href=\"#id0\"/>",
     "<multiRef id=\"id0\" xsi:type=\"ns2:DataHandler\" xmlns:ns2=\"urn:handlers\" href=\"cid:part-1@zv\"/>",
     {kAttachment, kAttachment, kAttachment, kAttachment}},
    {"ElementContent",
     Framing::Plain,
     "<Result><name>x</name></Result>",
     "",
     {failsWith(ZVSOAP_E_UNSUPPORTED_OPERATION), failsWith(ZVSOAP_E_UNSUPPORTED_OPERATION),
      failsWith(ZVSOAP_E_UNSUPPORTED_OPERATION), failsWith(ZVSOAP_E_UNSUPPORTED_OPERATION)}},
    {"MultiRefToNothing",
     Framing::Plain,
     "<Result href=\"#id9\"/>",
     "<multiRef id=\"id0\">AAEC/w==</multiRef>",
     {failsWith(ZVSOAP_E_MALFORMED_RESPONSE), failsWith(ZVSOAP_E_MALFORMED_RESPONSE),
      failsWith(ZVSOAP_E_MALFORMED_RESPONSE), failsWith(ZVSOAP_E_MALFORMED_RESPONSE)}},
    {"HrefToAMissingAttachment",
     Framing::Plain,
     "<Result href=\"cid:absent@zv\"/>",
     "",
     {failsWith(ZVSOAP_E_ATTACHMENT_NOT_FOUND), failsWith(ZVSOAP_E_ATTACHMENT_NOT_FOUND),
      failsWith(ZVSOAP_E_ATTACHMENT_NOT_FOUND), failsWith(ZVSOAP_E_ATTACHMENT_NOT_FOUND)}},
};

// An rpc/encoded description of one operation, Get, whose result part has
// the given type, at the test server.
std::string decisionWsdl(const char* resultType) {
    // An rpc/encoded description with one operation, Get, and no input parts. tns:Package is a
    // complex type with element content of the WSDL's own schema, while imp:Thing names a type of
    // a schema that is only referenced by import. The address is the test server's, taken from the
    // environment.
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<definitions name=\"Decide\" targetNamespace=\"urn:decide\" xmlns:tns=\"urn:decide\" "
               "xmlns=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:imp=\"urn:elsewhere\">"
               "<types><xsd:schema targetNamespace=\"urn:decide\">"
               "<xsd:import namespace=\"urn:elsewhere\" schemaLocation=\"elsewhere.xsd\"/>"
               "<xsd:complexType name=\"Package\"><xsd:sequence><xsd:element name=\"name\" type=\"xsd:string\"/>"
               "<xsd:element name=\"data\" type=\"xsd:base64Binary\"/></xsd:sequence></xsd:complexType>"
               "</xsd:schema></types>"
               "<message name=\"GetRequest\"/>"
               "<message name=\"GetResponse\"><part name=\"Result\" type=\"") +
           resultType +
           "\"/></message>"
           "<portType name=\"DecidePortType\"><operation name=\"Get\"><input message=\"tns:GetRequest\"/>"
           "<output message=\"tns:GetResponse\"/></operation></portType>"
           "<binding name=\"DecideBinding\" type=\"tns:DecidePortType\">"
           "<soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>"
           "<operation name=\"Get\"><soap:operation soapAction=\"urn:decide#Get\"/>"
           "<input><soap:body use=\"encoded\" namespace=\"urn:decide\" "
           "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"/></input>"
           "<output><soap:body use=\"encoded\" namespace=\"urn:decide\" "
           "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"/></output></operation></binding>"
           "<service name=\"Decide\"><port name=\"DecidePort\" binding=\"tns:DecideBinding\">"
           "<soap:address location=\"" +
           narrow(env(L"ZVC_FAULT_URL")) + "\"/></port></service></definitions>";
}

// Declares xsi and xsd prefixes for three schema generations (plain, 00 and 99), so rows can type
// values in any of them. The row's after text lands inside the Body but after the response
// wrapper, where multiRef elements go.
std::string decisionEnvelope(const Arrival& arrival) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi00=\"http://www.w3.org/2000/10/XMLSchema-instance\" "
               "xmlns:xsd00=\"http://www.w3.org/2000/10/XMLSchema\" "
               "xmlns:xsi99=\"http://www.w3.org/1999/XMLSchema-instance\" "
               "xmlns:xsd99=\"http://www.w3.org/1999/XMLSchema\">"
               "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
               "<ns1:GetResponse xmlns:ns1=\"urn:decide\">") +
           arrival.result + "</ns1:GetResponse>" + arrival.after + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// One DIME record (version 1, no chunking), its fields padded to four bytes.
std::string dimeRecord(bool first, bool last, int tnf, const std::string& type, const std::string& id,
                       const std::string& data) {
    // Pads a field with zero bytes to a multiple of four: 5 bytes get 3 more, and 8 bytes get
    // none.
    auto pad = [](std::string s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); };
    std::string header;
    // The first byte is 0x08, plus 0x04 for the first record and 0x02 for the last.
    header += static_cast<char>(0x08 | (first ? 0x04 : 0) | (last ? 0x02 : 0));
    // The type-name format occupies the high four bits of the second byte.
    header += static_cast<char>(tnf << 4);
    // Then three 16-bit lengths, high byte first: options (always zero here), id and type.
    for (size_t field : {size_t{0}, id.size(), type.size()}) {
        header += static_cast<char>(field >> 8);
        header += static_cast<char>(field & 0xFF);
    }
    // The data length takes 32 bits, high byte first; 16 bytes of data give 00 00 00 10.
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((data.size() >> shift) & 0xFF);
    // The header carries the unpadded sizes, while the fields that follow are padded.
    return header + pad(id) + pad(type) + pad(data);
}

// The raw HTTP answer (status line, headers, body) for the test server.
std::string decisionResponse(const Arrival& arrival) {
    const std::string envelope = decisionEnvelope(arrival);
    // Plain framing sends the envelope alone as text/xml.
    std::string type = "text/xml; charset=utf-8";
    std::string body = envelope;
    const std::string boundary = "zv-decision-boundary";
    // Each part is a boundary line, its headers, a blank line, its content and a CRLF.
    auto part = [&](const std::string& headers, const std::string& content) {
        return "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
    };
    switch (arrival.framing) {
        case Framing::Plain: break;
        case Framing::Mime:
        case Framing::Mtom: {
            const bool mtom = arrival.framing == Framing::Mtom;
            const std::string rootType =
                mtom ? "application/xop+xml; charset=utf-8; type=\"text/xml\"" : "text/xml; charset=utf-8";
            // The root part's Content-ID is the one start names. The attachment part carries the
            // Content-ID and Content-Location that the href rows point at, in cid: form, as a bare
            // id, and as the http location.
            body = part("Content-Type: " + rootType + "\r\nContent-ID: <root@zv>\r\n", envelope) +
                   part(
                       "Content-Type: application/octet-stream\r\nContent-ID: <part-1@zv>\r\n"
                       "Content-Location: http://zv.invalid/data.bin\r\n",
                       kAttachmentBytes) +
                   "--" + boundary + "--\r\n";
            // MTOM differs only in declaring application/xop+xml with a start-info of text/xml;
            // plain MIME declares text/xml.
            type = "multipart/related; boundary=\"" + boundary + "\"; start=\"<root@zv>\"; type=\"" +
                   (mtom ? "application/xop+xml\"; start-info=\"text/xml\"" : "text/xml\"");
            break;
        }
        case Framing::Dime:
            // The envelope is the first record, and the attachment is the last, carrying the id
            // that HrefDimeId points at.
            body = dimeRecord(true, false, 2, "http://schemas.xmlsoap.org/soap/envelope/", "", envelope) +
                   dimeRecord(false, true, 1, "application/octet-stream", "uuid:5D3C1A2B-0001", kAttachmentBytes);
            type = "application/dime";
            break;
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

// The parameter is a row of kArrivals and a column index into kDeclared.
class ResultDecision : public ClientTest, public ::testing::WithParamInterface<std::tuple<Arrival, size_t>> {};

TEST_P(ResultDecision, FollowsWhatArrives) {
    const Arrival& arrival = std::get<0>(GetParam());
    const size_t column = std::get<1>(GetParam());
    const Expect expect = arrival.expect[column];
    // Each cell writes its own WSDL and answer files, named like decision-Nil-Base64, so cells
    // never share a file.
    const std::string stem = std::string("decision-") + arrival.name + "-" + kDeclared[column].name;
    writeFile(work(widen(stem + ".wsdl")), decisionWsdl(kDeclared[column].type));
    writeFile(work(widen(stem + ".http")), decisionResponse(arrival));
    // The test server gets the answer file's path in the scratch folder's Unix form.
    configureFaultServer("{\"response\": \"" + narrow(env(L"ZVC_WORK_UNIX")) + "/" + stem + ".http\"}");
    // Service, port and namespace are the ones decisionWsdl writes.
    ASSERT_EQ(client_.init(work(widen(stem + ".wsdl")), L"Decide", L"DecidePort", L"urn:decide"), S_OK);

    const CallResult r = client_.call(L"Get", {});
    if (expect.outcome == Outcome::Fails) {
        EXPECT_EQ(r.hr, expect.code) << std::hex << r.hr << " " << narrow(r.description);
        // A failing call must return no value at all.
        EXPECT_EQ(r.value.type(), VT_EMPTY);
        return;
    }
    ASSERT_EQ(r.hr, S_OK) << std::hex << r.hr << " " << narrow(r.description);
    const VARIANT& v = r.value.get();
    switch (expect.outcome) {
        case Outcome::Text:
            ASSERT_EQ(v.vt, VT_BSTR);
            // Text results keep the base64 text as it arrived, undecoded.
            EXPECT_EQ(std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)), widen(kBase64Text));
            break;
        case Outcome::Bytes:
            // Bytes results are the decoded four bytes.
            EXPECT_EQ(arrayBytes(v), (std::vector<uint8_t>{0, 1, 2, 0xFF}));
            EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
            break;
        case Outcome::Int:
            ASSERT_EQ(v.vt, VT_I4);
            EXPECT_EQ(v.lVal, 42);
            break;
        case Outcome::NullText:
            ASSERT_EQ(v.vt, VT_BSTR);
            // A nil string result is a BSTR whose pointer is null, which differs from an empty
            // string.
            EXPECT_EQ(v.bstrVal, nullptr);
            break;
        case Outcome::Empty: EXPECT_EQ(v.vt, VT_EMPTY); break;
        case Outcome::Attachment: {
            ASSERT_EQ(v.vt, VT_DISPATCH);
            const std::wstring path = work(widen(stem + ".bin"));
            // An attachment result is checked by saving it and comparing the file with the bytes
            // the answer carried.
            ASSERT_EQ(saveAttachment(v, path, true), S_OK);
            const std::vector<uint8_t> saved = readFile(path);
            EXPECT_EQ(std::string(saved.begin(), saved.end()), kAttachmentBytes);
            break;
        }
        case Outcome::Fails: break;
    }
}

// Every row runs with every column, and the names read like Nil_DeclaredBase64.
INSTANTIATE_TEST_SUITE_P(Table, ResultDecision,
                         ::testing::Combine(::testing::ValuesIn(kArrivals), ::testing::Range(size_t{0}, size_t{4})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_Declared" +
                                    kDeclared[std::get<1>(info.param)].name;
                         });

// ------------------------------------------------------- faults and errors

TEST_F(ClientTest, ServiceFaultBecomesAnException) {
    initWith(L"ZVC_WSDL_DIME");
    zv::UniqueVariant kind = intArg(1);
    zv::UniqueVariant name = bstrArg(L"no-such-package");
    // The service answers an unknown package name with a fault. The component must turn it into
    // DISP_E_EXCEPTION with its own source and E_FAIL as scode.
    const CallResult r = client_.call(L"GetInstallFile3", {&kind.get(), &name.get()});
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_NE(r.description.find(L"no"), std::wstring::npos) << narrow(r.description);
    EXPECT_EQ(r.source, L"ZVSoap.SoapClient");
    EXPECT_EQ(r.scode, E_FAIL);
}

TEST_F(ClientTest, FaultDetailCarriesTheScode) {
    // A 500 answer whose faultstring carries an escaped ampersand and whose detail carries an
    // HRESULT in hex.
    const std::string body =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n"
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<s:Fault><faultcode>s:Server</faultcode><faultstring>access &amp; denied</faultstring>"
        "<detail><error><HRESULT>0x80070005</HRESULT></error></detail></s:Fault></s:Body></s:Envelope>";
    writeFile(work(L"fault-detail.http"), body);
    configureFaultServer("{\"response\": \"" + narrow(env(L"ZVC_WORK_UNIX")) + "/fault-detail.http\"}");
    initAtFaultServer();
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    // The description is the faultstring unescaped, and the detail's HRESULT becomes scode, here
    // equal to E_ACCESSDENIED.
    EXPECT_EQ(r.description, L"access & denied");
    EXPECT_EQ(r.scode, E_ACCESSDENIED);
}

TEST_F(ClientTest, NoListenerFailsToConnect) {
    initWith(L"ZVC_WSDL_DIME");
    ASSERT_EQ(client_.putProperty(L"EndPointURL", bstrArg(env(L"ZVC_DEAD_URL")).get()), S_OK);
    EXPECT_EQ(client_.call(L"GetUpdateVersion", {}).hr, ZVSOAP_E_CONNECT);
}

TEST_F(ClientTest, UntrustedCertificateIsAFailure) {
    initWith(L"ZVC_WSDL_DIME");
    ASSERT_EQ(client_.putProperty(L"EndPointURL", bstrArg(env(L"ZVC_TLS_URL")).get()), S_OK);
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    // The endpoint's self-signed certificate is not trusted, so the failure must be ZVSOAP_E_TLS
    // rather than a connection error.
    EXPECT_EQ(r.hr, ZVSOAP_E_TLS) << std::hex << r.hr << " " << narrow(r.description);
}

struct BadAnswerRow {
    const char* name;
    const char* config;  // the fault server's options
    HRESULT expected;
};

// Each set of test server options and the code its answer must produce. A plain body cut short
// counts as truncated, but a chunked one cut short counts as malformed; a DTD in a response is
// refused as malformed whatever it declares.
const BadAnswerRow kBadAnswers[] = {
    {"Status503WithoutFault", R"({"canned": "http-503"})", ZVSOAP_E_HTTP_STATUS},
    {"GarbageInsteadOfXml", R"({"canned": "string", "garbage": true})", ZVSOAP_E_MALFORMED_RESPONSE},
    {"ExternalEntity", R"({"canned": "dtd"})", ZVSOAP_E_MALFORMED_RESPONSE},
    {"EntityExpansion", R"({"canned": "dtd-expansion"})", ZVSOAP_E_MALFORMED_RESPONSE},
    {"BodyCutShort", R"({"canned": "string", "truncate": 100})", ZVSOAP_E_TRUNCATED_RESPONSE},
    {"ChunkedBodyCutShort", R"({"canned": "string", "chunked": true, "truncate": 100})", ZVSOAP_E_MALFORMED_RESPONSE},
};

class BadAnswer : public ClientTest, public ::testing::WithParamInterface<BadAnswerRow> {};

TEST_P(BadAnswer, FailsWithItsCode) {
    configureFaultServer(GetParam().config);
    initAtFaultServer();
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    EXPECT_EQ(r.hr, GetParam().expected) << std::hex << r.hr << " " << narrow(r.description);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadAnswer, ::testing::ValuesIn(kBadAnswers), zv::test::RowName());

// A broken attachment message fails the call and leaves no file: neither a
// saved one nor a temporary one.
const BadAnswerRow kBrokenAttachments[] = {
    {"DimeRecordBeyondTheStream", R"({"canned": "dime-overlong", "operation": "GetInstallFile2"})",
     ZVSOAP_E_MALFORMED_MESSAGE},
    {"DimeCutShort", R"({"canned": "dime", "operation": "GetInstallFile2", "truncate": 700})",
     ZVSOAP_E_TRUNCATED_RESPONSE},
    {"MimeCutShort", R"({"canned": "mime", "operation": "GetInstallFile2", "truncate": 900})",
     ZVSOAP_E_TRUNCATED_RESPONSE},
    {"MimeChunkedCutShort", R"({"canned": "mime", "operation": "GetInstallFile2", "chunked": true, "truncate": 900})",
     ZVSOAP_E_MALFORMED_MESSAGE},
    {"MimeWithoutBoundary", R"({"canned": "mime-no-boundary", "operation": "GetInstallFile2"})",
     ZVSOAP_E_MALFORMED_MESSAGE},
    {"MimeWithoutStartPart", R"({"canned": "mime-no-start", "operation": "GetInstallFile2"})",
     ZVSOAP_E_MALFORMED_MESSAGE},
};

class BrokenAttachment : public ClientTest, public ::testing::WithParamInterface<BadAnswerRow> {};

TEST_P(BrokenAttachment, FailsAndLeavesNoFile) {
    configureFaultServer(GetParam().config);
    initAtFaultServer();
    // The received-file list is taken before the call and must be unchanged after it, names
    // included.
    const std::vector<std::wstring> before = listFiles(tempFolder(), L"zvs*.tmp");
    zv::UniqueVariant kind = intArg(5);
    const CallResult r = client_.call(L"GetInstallFile2", {&kind.get()});
    EXPECT_EQ(r.hr, GetParam().expected) << std::hex << r.hr << " " << narrow(r.description);
    // A failed call returns no value, so no attachment object exists to hold a file.
    EXPECT_EQ(r.value.type(), VT_EMPTY);
    EXPECT_EQ(listFiles(tempFolder(), L"zvs*.tmp"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenAttachment, ::testing::ValuesIn(kBrokenAttachments), zv::test::RowName());

// Each canned attachment encoding of the test server, read like the
// reference service's.
const BadAnswerRow kCannedAttachments[] = {
    {"Dime", R"({"canned": "dime", "operation": "GetInstallFile2"})", S_OK},
    {"Mime", R"({"canned": "mime", "operation": "GetInstallFile2"})", S_OK},
    {"Mtom", R"({"canned": "mtom", "operation": "GetInstallFile2"})", S_OK},
    {"MimeChunked", R"({"canned": "mime", "operation": "GetInstallFile2", "chunked": true})", S_OK},
};

class CannedAttachment : public ClientTest, public ::testing::WithParamInterface<BadAnswerRow> {};

TEST_P(CannedAttachment, ArrivesWhole) {
    configureFaultServer(GetParam().config);
    initAtFaultServer();
    zv::UniqueVariant kind = intArg(5);
    const CallResult r = client_.call(L"GetInstallFile2", {&kind.get()});
    ASSERT_EQ(r.hr, S_OK) << std::hex << r.hr << " " << narrow(r.description);
    const std::wstring path = work(widen(std::string("canned-") + GetParam().name + ".bin"));
    ASSERT_EQ(saveAttachment(r.value.get(), path, true), S_OK);
    // Each canned attachment is 4096 bytes, whatever its framing.
    EXPECT_EQ(readFile(path).size(), 4096u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CannedAttachment, ::testing::ValuesIn(kCannedAttachments), zv::test::RowName());

// ------------------------------------------------------------------ timeout

const BadAnswerRow kSlowServers[] = {
    {"AnswersLate", R"({"canned": "string", "delay": 30})", ZVSOAP_E_TIMEOUT},
    {"NeverAnswers", R"({"canned": "string", "hang": true})", ZVSOAP_E_TIMEOUT},
    {"TricklesOneBytePerSecond", R"({"canned": "string", "trickle": 1})", ZVSOAP_E_TIMEOUT},
};

class SlowServer : public ClientTest, public ::testing::WithParamInterface<BadAnswerRow> {};

TEST_P(SlowServer, CallFailsWithinTimeoutPlusFiveSeconds) {
    // A short timeout keeps these cases quick. Each must end within the timeout plus five seconds,
    // even with a server that sends one byte per second.
    constexpr long kTimeoutMs = 3000;
    configureFaultServer(GetParam().config);
    initAtFaultServer(kTimeoutMs);
    // A steady clock, so a change of system time cannot affect the measured duration.
    const auto start = std::chrono::steady_clock::now();
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.hr, GetParam().expected) << std::hex << r.hr << " " << narrow(r.description);
    EXPECT_LT(elapsed.count(), kTimeoutMs + 5000);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowServer, ::testing::ValuesIn(kSlowServers), zv::test::RowName());

// -------------------------------------------------------------------- proxy

// The test server plays a proxy that always wants Basic credentials.
class ProxyTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // By default the server answers every request with a 407 and a Basic challenge.
        configureFaultServer(
            R"({"canned": "string", "status": 407, "header": ["Proxy-Authenticate: Basic realm=\"zv\""]})");
        throughTheProxy(client_);
    }
    static void throughTheProxy(TestSoapClient& client) {
        ASSERT_EQ(client.init(env(L"ZVC_WSDL_DIME")), S_OK);
        // The target's host text differs from the proxy's, so the request
        // line names the target.
        ASSERT_EQ(client.putProperty(L"EndPointURL", bstrArg(L"http://localhost:1/ZidoVoredu").get()), S_OK);
        const std::wstring url = env(L"ZVC_FAULT_URL");
        const std::wstring hostPort = url.substr(7, url.find(L'/', 7) - 7);
        ASSERT_EQ(client.putProperty(L"ProxyServer", bstrArg(hostPort).get()), S_OK);
    }
    static void withCredentials(TestSoapClient& client, const wchar_t* user, const wchar_t* password) {
        ASSERT_EQ(client.putProperty(L"ProxyUser", bstrArg(user).get()), S_OK);
        ASSERT_EQ(client.putProperty(L"ProxyPassword", bstrArg(password).get()), S_OK);
        ASSERT_EQ(client.putProperty(L"WinHTTPAuthScheme", bstrArg(L"27").get()), S_OK);
    }
};

// For each request the test server received since its last reset: whether
// it carried a Proxy-Authorization header.
std::vector<bool> credentialsPerRequest() {
    // Splits the JSON log at each method key and checks each piece for the header name, so it
    // expects one method key per logged request, in order.
    const std::string json = faultServerRequests();
    std::vector<bool> out;
    for (size_t at = json.find("\"method\""); at != std::string::npos;) {
        const size_t next = json.find("\"method\"", at + 1);
        const std::string one = json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        out.push_back(one.find("Proxy-Authorization") != std::string::npos);
        at = next;
    }
    return out;
}

TEST_F(ProxyTest, A407IsAnsweredOnceWithTheCredentials) {
    ASSERT_EQ(client_.putProperty(L"ProxyUser", bstrArg(L"alice").get()), S_OK);
    ASSERT_EQ(client_.putProperty(L"ProxyPassword", bstrArg(L"s3cret-pw").get()), S_OK);
    ASSERT_EQ(client_.putProperty(L"WinHTTPAuthScheme", bstrArg(L"27").get()), S_OK);
    // Even with credentials and a scheme set, this server keeps answering 407, so the call must
    // end with ZVSOAP_E_PROXY_AUTH after it has answered one challenge.
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    EXPECT_EQ(r.hr, ZVSOAP_E_PROXY_AUTH);
    // The password must not appear in the error text.
    EXPECT_EQ(r.description.find(L"s3cret-pw"), std::wstring::npos) << narrow(r.description);
    const std::string requests = faultServerRequests();
    // Two requests: the first without credentials, the second with Basic alice:s3cret-pw.
    EXPECT_NE(requests.find("Basic YWxpY2U6czNjcmV0LXB3"), std::string::npos) << requests;
    // Counting opening braces gives a lower bound on logged requests; two means the challenged
    // request and the answered retry both arrived.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '{') >= 2, true) << requests;
}

TEST_F(ProxyTest, A407WithoutUserFailsAtOnce) {
    // Without a user, the challenge is not answered, and no request carries Proxy-Authorization.
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    EXPECT_EQ(r.hr, ZVSOAP_E_PROXY_AUTH);
    EXPECT_EQ(faultServerRequests().find("Proxy-Authorization"), std::string::npos);
}

TEST_F(ProxyTest, A407WithNoAllowedSchemeFailsAtOnce) {
    ASSERT_EQ(client_.putProperty(L"ProxyUser", bstrArg(L"alice").get()), S_OK);
    ASSERT_EQ(client_.putProperty(L"WinHTTPAuthScheme", intArg(2).get()), S_OK);  // NTLM only
    EXPECT_EQ(client_.call(L"GetUpdateVersion", {}).hr, ZVSOAP_E_PROXY_AUTH);
    EXPECT_EQ(faultServerRequests().find("Proxy-Authorization"), std::string::npos);
}

// Once a proxy has offered Basic to a user, the next call through it for the
// same user (a fresh client, as the library makes for every call) sends Basic
// with its first request; a wrong password is then refused at once, and the
// password itself is not what is remembered.
TEST_F(ProxyTest, ProxyThatOfferedBasicGetsItWithTheFirstRequestOfTheNextCall) {
    // The first call needs two requests: a challenged one without credentials, then one with them.
    configureFaultServer(R"({"canned": "string", "proxy_auth": "bob:pw-1"})");
    withCredentials(client_, L"bob", L"pw-1");
    const CallResult first = client_.call(L"GetUpdateVersion", {});
    ASSERT_EQ(first.hr, S_OK) << std::hex << first.hr << " " << narrow(first.description);
    EXPECT_EQ(credentialsPerRequest(), (std::vector<bool>{false, true}));

    // The next call is tried once with the right password and once with a wrong one, each time by
    // a fresh client.
    struct Next {
        const char* name;
        const wchar_t* password;
        HRESULT result;
    };
    for (const Next& next :
         {Next{"same credentials", L"pw-1", S_OK}, Next{"another password", L"pw-2", ZVSOAP_E_PROXY_AUTH}}) {
        SCOPED_TRACE(next.name);
        // The reset clears the request log, so each pass sees only its own requests.
        configureFaultServer(R"({"canned": "string", "proxy_auth": "bob:pw-1"})");
        TestSoapClient again;
        ASSERT_EQ(TestSoapClient::create(again), S_OK);
        throughTheProxy(again);
        withCredentials(again, L"bob", next.password);
        const CallResult r = again.call(L"GetUpdateVersion", {});
        EXPECT_EQ(r.hr, next.result) << std::hex << r.hr;
        // Either way exactly one request is made, and it carries credentials from the start. The
        // wrong password is refused without a retry, which shows the password itself was not what
        // was remembered.
        EXPECT_EQ(credentialsPerRequest(), std::vector<bool>{true});
    }
}

// The methods of the requests the test server received since its reset.
std::vector<std::string> methodsPerRequest() {
    const std::string json = faultServerRequests();
    std::vector<std::string> out;
    const std::string key = "\"method\": \"";
    // Takes each value after the method key up to the next quote, in log order.
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const size_t start = at + key.size();
        out.push_back(json.substr(start, json.find('"', start) - start));
    }
    return out;
}

// A proxy that resets a request with a body instead of letting its 407 be
// read (it answers before reading the body, and closing with the body
// unread resets the connection): a request without a body reads its
// challenge, and then the request goes with the credentials it asked for.
TEST_F(ProxyTest, AProxyThatResetsWithItsChallengeUnreadIsProbedWithoutABody) {
    // With challenge_reset the server resets any request that has a body instead of letting its
    // 407 be read.
    configureFaultServer(R"({"canned": "string", "proxy_auth": "carol:pw-3", "challenge_reset": true})");
    withCredentials(client_, L"carol", L"pw-3");
    const CallResult r = client_.call(L"GetUpdateVersion", {});
    ASSERT_EQ(r.hr, S_OK) << std::hex << r.hr << " " << narrow(r.description);
    // The first POST is reset, the HEAD without a body reads the challenge, and the second POST
    // goes with credentials.
    EXPECT_EQ(methodsPerRequest(), (std::vector<std::string>{"POST", "HEAD", "POST"}));
    EXPECT_EQ(credentialsPerRequest(), (std::vector<bool>{false, false, true}));
}

// A proxy that speaks only NTLM, whether it lets its 407 be read or resets:
// the password never goes in Basic.
TEST_F(ProxyTest, AnNtlmOnlyProxyNeverGetsBasic) {
    struct Row {
        const char* config;
        HRESULT result;
    };
    // The resetting one resets every request with a body and no Basic, so
    // WinHTTP never reads the 407 that would start its NTLM handshake.
    for (const Row& row :
         {Row{R"({"canned": "string", "proxy_auth": "dave:pw-4", "proxy_offer": ["NTLM"]})", ZVSOAP_E_PROXY_AUTH},
          Row{R"({"canned": "string", "proxy_auth": "dave:pw-4", "proxy_offer": ["NTLM"],
                                   "challenge_reset": true})",
              ZVSOAP_E_CONNECTION_LOST}}) {
        // Each row gets a fresh client, so nothing learned from the first row's proxy reaches the
        // second.
        const char* config = row.config;
        SCOPED_TRACE(config);
        configureFaultServer(config);
        TestSoapClient client;
        ASSERT_EQ(TestSoapClient::create(client), S_OK);
        throughTheProxy(client);
        withCredentials(client, L"dave", L"pw-4");
        const CallResult r = client.call(L"GetUpdateVersion", {});
        // The readable 407 offers only NTLM and fails as proxy authentication; the resetting proxy
        // fails as a lost connection.
        EXPECT_EQ(r.hr, row.result) << std::hex << r.hr << " " << narrow(r.description);
        const std::string requests = faultServerRequests();
        // Basic must appear nowhere in the logged requests.
        EXPECT_EQ(requests.find("Basic"), std::string::npos) << requests;
        // At least one request reached the server in each row.
        EXPECT_GE(credentialsPerRequest().size(), 1u);
    }
}

// A 407 from a server that is no proxy of this call, as when the library
// writes credentials after the component refused its ProxyServer: nothing is
// answered, and the password never leaves the process.
TEST_F(ClientTest, A407OnADirectConnectionIsNeverAnswered) {
    struct Row {
        const char* name;
        const char* config;
        HRESULT result;
    };
    for (const Row& row : {Row{"challenge", R"({"canned": "string", "status": 407,
                                  "header": ["Proxy-Authenticate: Basic realm=\"zv\""]})",
                               ZVSOAP_E_PROXY_AUTH},
                           Row{"reset instead", R"({"canned": "string", "proxy_auth": "erin:pw-5",
                                  "challenge_reset": true})",
                               ZVSOAP_E_CONNECTION_LOST}}) {
        SCOPED_TRACE(row.name);
        configureFaultServer(row.config);
        TestSoapClient client;
        ASSERT_EQ(TestSoapClient::create(client), S_OK);
        ASSERT_EQ(client.init(env(L"ZVC_WSDL_DIME")), S_OK);
        ASSERT_EQ(client.putProperty(L"EndPointURL", bstrArg(env(L"ZVC_FAULT_URL")).get()), S_OK);
        // As a script's entry ":80" gives it: refused, so the call goes direct.
        ASSERT_EQ(client.putProperty(L"ProxyServer", bstrArg(L":80").get()), E_INVALIDARG);
        // The credentials are written after the proxy was refused, so the call goes direct with
        // credentials still set.
        ASSERT_EQ(client.putProperty(L"ProxyUser", bstrArg(L"erin").get()), S_OK);
        ASSERT_EQ(client.putProperty(L"ProxyPassword", bstrArg(L"pw-5").get()), S_OK);
        ASSERT_EQ(client.putProperty(L"WinHTTPAuthScheme", bstrArg(L"27").get()), S_OK);
        const CallResult r = client.call(L"GetUpdateVersion", {});
        EXPECT_EQ(r.hr, row.result) << std::hex << r.hr << " " << narrow(r.description);
        // No logged request may carry Proxy-Authorization, whichever way the server answered.
        const std::vector<bool> credentials = credentialsPerRequest();
        EXPECT_FALSE(credentials.empty());
        EXPECT_EQ(std::count(credentials.begin(), credentials.end(), true), 0);
    }
}

// ------------------------------------------------------------ https tunnel

// The test's own root certificate in the user's root store for as long as
// the test runs, so that WinHTTP trusts the https origin behind the proxy.
class TrustedTestRoot {
public:
    // Decodes the base64 between the PEM's header lines into DER; the first call only measures,
    // and a failure leaves the object with nothing added.
    explicit TrustedTestRoot(const std::wstring& pemPath) {
        const std::vector<uint8_t> pem = readFile(pemPath);
        DWORD size = 0;
        const auto* text = reinterpret_cast<const char*>(pem.data());
        if (!::CryptStringToBinaryA(text, static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                    nullptr, nullptr)) {
            return;
        }
        std::vector<BYTE> der(size);
        ::CryptStringToBinaryA(text, static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                               nullptr, nullptr);
        // REPLACE_EXISTING lets a root left by an earlier run be replaced instead of failing the
        // add; added_ receives the stored context that the destructor deletes.
        store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store_) {
            ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added_);
        }
    }
    ~TrustedTestRoot() {
        if (added_) ::CertDeleteCertificateFromStore(added_);  // frees the context too
        if (store_) ::CertCloseStore(store_, 0);
    }
    bool added() const { return added_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

// An https endpoint through squid, which asks for Basic credentials
// (basic_ncsa_auth) before it forwards a request or opens a tunnel; the
// origin behind it writes the header block of each request it receives to
// ZVC_TUNNEL_SEEN. A plain http call through the same proxy for the same
// user comes first, so the process knows that the proxy takes Basic: that
// knowledge must not carry the password into the tunnel of the next call.
TEST_F(ClientTest, HttpsThroughABasicProxyNeverPutsTheCredentialsInsideTheTunnel) {
    // The root must be trusted before the https call; added() is false if the PEM could not be
    // decoded or stored.
    const TrustedTestRoot root(env(L"ZVC_TUNNEL_CA"));
    ASSERT_TRUE(root.added());
    // Both clients are set up the same way, with proxy, user, password and scheme; only the
    // endpoint differs.
    const auto throughSquid = [](TestSoapClient& client, const std::wstring& url) {
        ASSERT_EQ(client.init(env(L"ZVC_WSDL_DIME")), S_OK);
        ASSERT_EQ(client.putProperty(L"EndPointURL", bstrArg(url).get()), S_OK);
        ASSERT_EQ(client.putProperty(L"ProxyServer", bstrArg(env(L"ZVC_TUNNEL_PROXY")).get()), S_OK);
        ASSERT_EQ(client.putProperty(L"ProxyUser", bstrArg(L"zvuser").get()), S_OK);
        ASSERT_EQ(client.putProperty(L"ProxyPassword", bstrArg(L"zv-pw-6").get()), S_OK);
        ASSERT_EQ(client.putProperty(L"WinHTTPAuthScheme", bstrArg(L"27").get()), S_OK);
    };
    configureFaultServer(R"({"canned": "string"})");
    std::wstring plain = env(L"ZVC_FAULT_URL");
    plain.replace(plain.find(L"127.0.0.1"), 9, L"localhost");  // not the proxy's host text
    throughSquid(client_, plain);
    // This plain call through the proxy teaches the process that the proxy takes Basic for this
    // user.
    const CallResult first = client_.call(L"GetUpdateVersion", {});
    ASSERT_EQ(first.hr, S_OK) << std::hex << first.hr << " " << narrow(first.description);

    // A second, fresh client, as the library makes for each call, now goes https through the same
    // proxy.
    TestSoapClient secure;
    ASSERT_EQ(TestSoapClient::create(secure), S_OK);
    throughSquid(secure, env(L"ZVC_TUNNEL_URL"));
    const CallResult r = secure.call(L"GetUpdateVersion", {});
    // The origin's record of the header blocks it received; Proxy-Authorization there would mean
    // credentials were sent inside the tunnel.
    const std::vector<uint8_t> seen = readFile(env(L"ZVC_TUNNEL_SEEN"));
    const std::string origin(seen.begin(), seen.end());
    EXPECT_EQ(origin.find("Proxy-Authorization"), std::string::npos) << origin;
    // The credentials can only reach the proxy through WinHTTP's own answer
    // to the CONNECT's 407. WinHTTP on Windows gives it, and the call
    // succeeds. Wine's WinHTTP does not: it goes on to TLS with the proxy's
    // 407 in the way, and the call fails as a TLS failure, with nothing sent
    // to the origin.
    if (r.hr == S_OK) {
        // On success, the request must actually have reached the origin.
        EXPECT_NE(origin.find("POST /ZidoVoredu"), std::string::npos) << origin;
    } else {
        EXPECT_EQ(r.hr, ZVSOAP_E_TLS) << std::hex << r.hr << " " << narrow(r.description);
        // On a TLS failure, nothing at all may have reached the origin.
        EXPECT_EQ(origin, "");
    }
    std::printf("[ tunnel     ] https through squid with Basic: %s\n",
                r.hr == S_OK ? "answered" : "refused as a TLS failure (WinHTTP did not answer the CONNECT's 407)");
}

}  // namespace
}  // namespace zvc

// Every client is created in this single-threaded apartment, which is entered once before any test
// and left after all of them.
int main(int argc, char** argv) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
