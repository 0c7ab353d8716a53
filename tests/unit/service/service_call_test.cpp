// The set-up of a service call: creation, initialisation from the WSDL file,
// the read-back of the service address and the connector timeout.
#include "service/service_call.h"

#include "tests/support/row_names.h"
#include "tests/unit/service/service_fixture.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

// ------------------------------------------------------------- creation

struct CreationRow {
    const char* name;
    // Result given to the creation step; runResult does the same for the OleRun step.
    HRESULT createResult;
    HRESULT runResult;
    // False makes the created object refuse the ISoapClient interface query, which must end in
    // E_NOINTERFACE.
    bool offerSoapClient;
    HRESULT expected;
};

class CreationFailure : public ServiceTest, public ::testing::WithParamInterface<CreationRow> {};

// Whichever of creation, running and the interface query fails first, its code is returned and the
// SOAP client sees no lookup and no call.
TEST_P(CreationFailure, ReturnsTheFirstFailingResultBeforeAnyCall) {
    const CreationRow& row = GetParam();
    component().createResult = row.createResult;
    component().runResult = row.runResult;
    soap().offerSoapClientInterface = row.offerSoapClient;
    UniqueBstr before = makeBstr(L"kept");
    // Starts as a real BSTR so the test can see the client left the out parameter alone.
    BSTR result = before.get();

    EXPECT_EQ(client().getUpdateVersion(&result), row.expected);

    EXPECT_TRUE(soap().calls.empty());
    EXPECT_TRUE(soap().lookedUp.empty());
    EXPECT_EQ(result, before.get());
    expectClientReleased();
}

// Rows follow the set-up order: creation, then OleRun, then the ISoapClient query.
const CreationRow kCreationRows[] = {
    {"CoCreateInstanceFails", REGDB_E_CLASSNOTREG, S_OK, true, REGDB_E_CLASSNOTREG},
    {"OleRunFails", S_OK, E_UNEXPECTED, true, E_UNEXPECTED},
    {"NoISoapClientInterface", S_OK, S_OK, false, E_NOINTERFACE},
};
INSTANTIATE_TEST_SUITE_P(Steps, CreationFailure, ::testing::ValuesIn(kCreationRows), zv::test::RowName());

// ------------------------------------------------------- initialisation

struct WsdlRow {
    const char* name;
    const char* installDir;
    const wchar_t* wsdlPath;
};

class Initialisation : public ServiceTest, public ::testing::WithParamInterface<WsdlRow> {};

TEST_P(Initialisation, PassesTheWsdlInInstallDirWithServicePortAndNamespace) {
    setInstallDir(GetParam().installDir);
    BSTR result = nullptr;
    soap().initResult = E_FAIL;  // stop right after the initialisation

    // Its result is ignored; only the recorded initialisation call is inspected.
    client().getUpdateVersion(&result);

    ASSERT_FALSE(soap().calls.empty());
    const RecordedCall& init = soap().calls.front();
    EXPECT_EQ(init.name, L"MSSoapInit2");
    EXPECT_EQ(init.flags, DISPATCH_METHOD);
    // Five BSTRs, which in call order are the WSDL path, an empty non-null string, the service,
    // the port and the namespace.
    ASSERT_EQ(init.args.size(), 5u);
    for (const RecordedArg& arg : init.args) EXPECT_EQ(arg.vt, VT_BSTR);
    // Last argument first.
    EXPECT_EQ(init.args[4].text, GetParam().wsdlPath);
    EXPECT_NE(init.args[3].bstr, nullptr);
    EXPECT_EQ(init.args[3].text, L"");
    EXPECT_EQ(init.args[2].text, L"ZidoVoredu");
    EXPECT_EQ(init.args[1].text, L"UpdateSoapPort");
    EXPECT_EQ(init.args[0].text, L"http://tempuri.org/ZidoVoredu/wsdl/");
}

// The path is installDir followed directly by "ZidoVoredu.WSDL": "D:\\Host" gives
// "D:\\HostZidoVoredu.WSDL" because no separator is added.
const WsdlRow kWsdlRows[] = {
    {"InstallDirWithBackslash", "C:\\Program Files\\Host\\", L"C:\\Program Files\\Host\\ZidoVoredu.WSDL"},
    {"NoInstallDirGivesTheBareName", "", L"ZidoVoredu.WSDL"},
    {"NothingInsertedBetweenThePieces", "D:\\Host", L"D:\\HostZidoVoredu.WSDL"},
};
INSTANTIATE_TEST_SUITE_P(Paths, Initialisation, ::testing::ValuesIn(kWsdlRows), zv::test::RowName());

class SetUp : public ServiceTest {};

// A failing MSSoapInit2 returns its own code and stops the call before any endpoint read, property
// write or proxy step.
TEST_F(SetUp, FailingInitialisationEndsTheCallBeforeAnyPropertyOrProxyStep) {
    client().endpointUrl = "http://earlier/";
    // A proxy auto-config URL is set so that a proxy step, had it run, would show in resolvedFor.
    ieAutoConfigUrl = "http://127.0.0.1/proxy.pac";
    soap().initResult = static_cast<HRESULT>(0x800A1390);  // a component-specific failure
    BSTR result = nullptr;

    EXPECT_EQ(client().getUpdateVersion(&result), static_cast<HRESULT>(0x800A1390));

    ASSERT_EQ(soap().calls.size(), 1u);  // MSSoapInit2 only
    EXPECT_TRUE(soap().puts.empty());
    EXPECT_TRUE(client().resolvedFor.empty());
    EXPECT_EQ(client().endpointUrl, "http://earlier/");
    EXPECT_EQ(result, nullptr);
    expectClientReleased();
}

TEST_F(SetUp, RunsItsStepsInOrderBeforeTheOperation) {
    respondWithText(L"1.0", 3);
    BSTR result = nullptr;

    ASSERT_EQ(client().getUpdateVersion(&result), S_OK);
    UniqueBstr owned(result);

    // Pairs of name and dispatch flags in recorded order; arguments are checked separately below.
    std::vector<std::pair<std::wstring, WORD>> sequence;
    for (const RecordedCall& c : soap().calls) sequence.emplace_back(c.name, c.flags);
    // Initialise, read the endpoint property, write the timeout property, then the operation
    // itself.
    const std::vector<std::pair<std::wstring, WORD>> expected = {
        {L"MSSoapInit2", DISPATCH_METHOD},
        {L"ConnectorProperty", DISPATCH_PROPERTYGET},
        {L"ConnectorProperty", DISPATCH_PROPERTYPUT},
        {L"GetUpdateVersion", DISPATCH_METHOD},
    };
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(soap().calls[1].args.at(0).text, L"EndPointURL");
    ASSERT_EQ(soap().puts.size(), 1u);
    EXPECT_EQ(soap().puts[0].first, L"Timeout");
    // A property put carries one named argument, DISPID_PROPERTYPUT, as IDispatch::Invoke requires
    // for puts.
    EXPECT_EQ(soap().calls[2].namedArgs, 1u);
    EXPECT_EQ(soap().calls[2].firstNamedArg, DISPID_PROPERTYPUT);
    expectClientReleased();
}

// ------------------------------------------------------- service address

struct EndpointRow {
    const char* name;
    HRESULT readResult;
    const wchar_t* readBack;
    const char* expected;  // endpointUrl afterwards
};

class EndpointReadBack : public ServiceTest, public ::testing::WithParamInterface<EndpointRow> {};

// Only S_OK from the endpoint read replaces endpointUrl, even with an empty string; S_FALSE and
// failures keep the earlier address.
TEST_P(EndpointReadBack, OnlyAnExactSuccessReplacesTheAddressTheProxyStepUses) {
    const EndpointRow& row = GetParam();
    client().endpointUrl = "http://earlier/ZidoVoredu";
    // Makes the proxy step run, so resolvedFor shows which address it was given.
    ieAutoConfigUrl = "http://127.0.0.1/proxy.pac";
    soap().endpointResult = row.readResult;
    soap().endpoint = row.readBack;
    respondWithText(L"1.0", 3);
    BSTR result = nullptr;

    ASSERT_EQ(client().getUpdateVersion(&result), S_OK);
    UniqueBstr owned(result);

    EXPECT_EQ(client().endpointUrl, row.expected);
    // The proxy step comes after the read and sees its outcome; with no
    // address it evaluates nothing.
    const std::vector<std::string> resolved =
        *row.expected ? std::vector<std::string>{row.expected} : std::vector<std::string>{};
    EXPECT_EQ(client().resolvedFor, resolved);
    expectClientReleased();
}

// An empty address read with S_OK replaces the earlier one, and the proxy step then resolves for
// no address at all.
const EndpointRow kEndpointRows[] = {
    {"SuccessReplaces", S_OK, L"http://svc.test:8080/ZidoVoredu", "http://svc.test:8080/ZidoVoredu"},
    {"EmptyAddressReplacesToo", S_OK, L"", ""},
    {"SFalseKeepsTheEarlierAddress", S_FALSE, L"http://other/", "http://earlier/ZidoVoredu"},
    {"FailureKeepsTheEarlierAddress", DISP_E_EXCEPTION, L"http://other/", "http://earlier/ZidoVoredu"},
};
INSTANTIATE_TEST_SUITE_P(Results, EndpointReadBack, ::testing::ValuesIn(kEndpointRows), zv::test::RowName());

// --------------------------------------------------------------- timeout

struct TimeoutRow {
    const char* name;
    // True runs GetInstallFile2 with an attachment answer; false runs GetUpdateVersion with a text
    // answer.
    bool download;
    uint32_t timeoutSeconds;           // as the field stands before the call
    std::optional<uint32_t> registry;  // "Timeout" in the settings key
    // The I4 written to the Timeout property.
    LONG expectedMs;
};

class ConnectorTimeout : public ServiceTest, public ::testing::WithParamInterface<TimeoutRow> {};

TEST_P(ConnectorTimeout, IsWrittenAsMillisecondsThatFitAnI4) {
    const TimeoutRow& row = GetParam();
    client().timeoutSeconds = row.timeoutSeconds;
    // Rows without a registry value leave the setting unwritten.
    if (row.registry) setRegistryTimeout(*row.registry);
    BSTR result = nullptr;

    if (row.download) {
        soap().respondWithAttachment();
        EXPECT_EQ(client().getInstallFile2(5, L"C:\\t\\"), S_OK);
    } else {
        respondWithText(L"1.0", 3);
        EXPECT_EQ(client().getUpdateVersion(&result), S_OK);
    }
    // Stays null for download rows; the text rows hand their result here to be freed.
    UniqueBstr owned(result);

    EXPECT_EQ(writtenTimeout(), row.expectedMs);
}

// Worked values: the registry's 5 replaces the field's 999 and is raised to 30 s, giving 30000;
// 2147483 × 1000 = 2147483000 fits under 2147483647, but 2147484 × 1000 = 2147484000 does not and
// is bounded to 2147483000; both download rows write 600000 despite the registry value or the huge
// seconds.
const TimeoutRow kTimeoutRows[] = {
    {"TextUsesTheJustReadRegistryValueRaisedTo30", false, 999, 5u, 30000},
    {"TextThirtySeconds", false, 30, std::nullopt, 30000},
    {"TextLargestWholeSecondsThatFit", false, 2147483, std::nullopt, 2147483000},
    {"TextOneSecondMoreIsBounded", false, 2147484, std::nullopt, 2147483000},
    {"TextLargestRegistryValueIsBounded", false, 30, 0xFFFFFFFFu, 2147483000},
    {"DownloadIgnoresTheRegistry", true, 30, 5u, 600000},
    {"DownloadIgnoresHugeSeconds", true, 0xFFFFFFFFu, std::nullopt, 600000},
};
INSTANTIATE_TEST_SUITE_P(Rules, ConnectorTimeout, ::testing::ValuesIn(kTimeoutRows), zv::test::RowName());

}  // namespace
}  // namespace zv::test
