// zv_root_store FILE.der: puts a certificate into the local machine's Root
// store of the prefix. The https tests trust their throwaway root this way.
// (Wine's Root store does not take deletions back into the registry: the
// tests remove the root by deleting its registry key.)
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zv_root_store FILE.der\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<unsigned char> der(1 << 16);
    der.resize(std::fread(der.data(), 1, der.size(), file));
    std::fclose(file);

    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        std::fprintf(stderr, "cannot open the Root store: error %lu\n", ::GetLastError());
        return 1;
    }
    int status = 0;
    if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "cannot add the certificate: error %lu\n", ::GetLastError());
        status = 1;
    }
    ::CertCloseStore(store, 0);
    return status;
}
