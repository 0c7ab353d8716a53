// How the loaded module's UpdateClient takes its settings key and install
// directory from the registry, seen through the WSDL path that the SOAP
// client is initialised with.
#include "tests/support/row_names.h"
#include "tests/unit/module/loaded_module.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

struct RegistryRow {
    const char* name;
    StoredKey zelvant;
    StoredKey morvalent;
    std::wstring wsdlPath;
};

class Construction : public LoadedModule, public ::testing::WithParamInterface<RegistryRow> {};

TEST_P(Construction, ChoosesTheSettingsKeyAndInstallDirectory) {
    const RegistryRow& row = GetParam();
    writeSettingsKeys(row.zelvant, row.morvalent);
    soap.initResult = E_FAIL;  // the call ends right after the initialisation
    load();
    BSTR result = nullptr;

    EXPECT_EQ(exportNamed(exports::kGetUpdateVersion)(&result), -1);

    EXPECT_EQ(factory.creations, 1);
    ASSERT_EQ(soap.calls.size(), 1u);
    ASSERT_EQ(soap.calls[0].name, L"MSSoapInit2");
    EXPECT_EQ(soap.calls[0].args.at(4).text, row.wsdlPath);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(soap.refs, 1u);
}

const std::string kZelvantDir = "C:\\Zelvant";
const std::string kMorvalentDir = "C:\\Morvalent";
const std::wstring kZelvantWsdl = L"C:\\Zelvant\\ZidoVoredu.WSDL";
const std::wstring kMorvalentWsdl = L"C:\\Morvalent\\ZidoVoredu.WSDL";

StoredKey zelvantWith(std::vector<StoredValue> newKey) {
    StoredKey key{true, std::move(newKey)};
    key.values.push_back(textValue("SYSPATH", kZelvantDir));
    return key;
}
const StoredKey kMorvalent{true, {textValue("SYSPATH", kMorvalentDir)}};
StoredKey morvalentPath(const std::string& text) { return {true, {textValue("SYSPATH", text)}}; }

const std::string k255(255, 'p');

const RegistryRow kRegistryRows[] = {
    // "ZelvantNewKey"
    {"NewKeyDwordOneSelectsZelvant", zelvantWith({numberValue("ZelvantNewKey", 1)}), kMorvalent, kZelvantWsdl},
    {"NewKeyFourBinaryBytesHoldingOneSelectZelvant",
     zelvantWith({{"ZelvantNewKey", REG_BINARY, std::string("\x01\x00\x00\x00", 4)}}), kMorvalent, kZelvantWsdl},
    {"NewKeyZeroSelectsMorvalent", zelvantWith({numberValue("ZelvantNewKey", 0)}), kMorvalent, kMorvalentWsdl},
    {"NewKeyTwoSelectsMorvalent", zelvantWith({numberValue("ZelvantNewKey", 2)}), kMorvalent, kMorvalentWsdl},
    {"NewKeyLongerThanFourBytesSelectsMorvalent",
     zelvantWith({{"ZelvantNewKey", REG_QWORD, std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8)}}), kMorvalent,
     kMorvalentWsdl},
    {"NewKeyMissingSelectsMorvalent", zelvantWith({}), kMorvalent, kMorvalentWsdl},
    {"ZelvantKeyMissingSelectsMorvalent", {}, kMorvalent, kMorvalentWsdl},
    // "SYSPATH"
    {"SysPathGetsABackslash", {}, morvalentPath("D:\\Host"), L"D:\\Host\\ZidoVoredu.WSDL"},
    {"SysPathWithBackslashIsTakenAsItIs", {}, morvalentPath("D:\\Host\\"), L"D:\\Host\\ZidoVoredu.WSDL"},
    {"EmptySysPathIsABackslash", {}, morvalentPath(""), L"\\ZidoVoredu.WSDL"},
    {"SysPathStoredWithoutTerminator", {}, {true, {{"SYSPATH", REG_BINARY, "D:\\Raw"}}}, L"D:\\Raw\\ZidoVoredu.WSDL"},
    {"SysPathMissingLeavesNoInstallDir", {}, {true, {}}, L"ZidoVoredu.WSDL"},
    {"NoSettingsKeyLeavesNoInstallDir", {}, {}, L"ZidoVoredu.WSDL"},
    {"SysPathOf258CharactersStillFits",
     {},
     morvalentPath("D:\\" + k255),
     L"D:\\" + std::wstring(255, L'p') + L"\\ZidoVoredu.WSDL"},
    {"SysPathOf259CharactersEndingInBackslashFits",
     {},
     morvalentPath("D:\\" + k255 + "\\"),
     L"D:\\" + std::wstring(255, L'p') + L"\\ZidoVoredu.WSDL"},
    {"SysPathOf259CharactersLeavesNoInstallDir", {}, morvalentPath("D:\\" + k255 + "q"), L"ZidoVoredu.WSDL"},
    {"SysPathOf300CharactersLeavesNoInstallDir", {}, morvalentPath("D:\\" + std::string(297, 'p')), L"ZidoVoredu.WSDL"},
};
INSTANTIATE_TEST_SUITE_P(Registry, Construction, ::testing::ValuesIn(kRegistryRows), zv::test::RowName());

// The choice is made once, at load: a change takes effect at the next load.
TEST_F(LoadedModule, ReadsTheRegistryOnlyWhenLoaded) {
    writeSettingsKeys({}, morvalentPath("D:\\First"));
    soap.initResult = E_FAIL;
    load();
    BSTR result = nullptr;
    auto getUpdateVersion = exportNamed(exports::kGetUpdateVersion);

    getUpdateVersion(&result);
    writeSettingsKeys({}, morvalentPath("D:\\Second"));
    getUpdateVersion(&result);
    unload();
    load();
    exportNamed(exports::kGetUpdateVersion)(&result);

    ASSERT_EQ(soap.calls.size(), 3u);
    EXPECT_EQ(soap.calls[0].args.at(4).text, L"D:\\First\\ZidoVoredu.WSDL");
    EXPECT_EQ(soap.calls[1].args.at(4).text, L"D:\\First\\ZidoVoredu.WSDL");
    EXPECT_EQ(soap.calls[2].args.at(4).text, L"D:\\Second\\ZidoVoredu.WSDL");
}

}  // namespace
}  // namespace zv::test
