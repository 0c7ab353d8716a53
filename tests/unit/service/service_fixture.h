// The fixture of the service tests: an UpdateClient whose SOAP client is the
// component double, with the registry and the Internet Explorer settings
// faked so that the proxy configuration of each call writes nothing unless a
// test asks for it.
#pragma once

#include "module/update_client.h"
#include "common/bstr.h"
#include "common/variant.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_soap_client.h"
#include "tests/support/scoped_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

// Records the addresses for which a proxy script would be evaluated, and
// evaluates none (every discovery fails, so no proxy is written).
class RecordingClient final : public UpdateClient {
public:
    int32_t resolveProxyForUrl(const char* url, const char* autoConfigUrl, ProxyList&) override {
        resolvedFor.emplace_back(url ? url : "");
        return -2;
    }
    std::vector<std::string> resolvedFor;
};

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest();
    ~ServiceTest() override;

    FakeSoapClient& soap() { return component_.client(); }
    FakeComponent& component() { return component_; }
    RecordingClient& client() { return *client_; }
    void setInstallDir(const char* dir);

    // The response of the next remote operation.
    void respond(VARIANT v) { soap().response = UniqueVariant(v); }
    void respondWithText(const wchar_t* text, UINT length);
    void respondWithBytes(VARTYPE elementType, std::vector<unsigned char> bytes);

    // The value of the one "Timeout" write (fails the test when there is not
    // exactly one).
    LONG writtenTimeout();

    // The SOAP client's count is back to the creator's one reference.
    void expectClientReleased();

    // The settings key holds "Timeout" with this number (and nothing else).
    void setRegistryTimeout(uint32_t seconds);

public:
    // Read by the faked platform entries.
    // When not empty, the Internet Explorer settings name this script.
    std::string ieAutoConfigUrl;

private:
    ScopedPlatform seam_;
    FakeRegistry registry_;  // no keys until a test sets a Timeout
    FakeComponent component_;
    std::unique_ptr<RecordingClient> client_;
};

}  // namespace zv::test
