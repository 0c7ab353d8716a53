// zv-refservice: the reference ZidoVoredu service for tests and the demo.
//
//   zv-refservice --port N --content DIR --attachments dime|mime|mtom
//                 [--bind ADDRESS] [--quiet]
//
// Listens on a loopback address only, prints "listening on PORT" once it
// accepts connections (port 0 picks a free one), then serves one connection
// at a time until it is stopped by a signal. Each call is logged to stdout
// as one "call ..." line, and each refusal as one "fault ..." line.
#include "request_context.h"

#include "soapH.h"
#include "UpdateSoapBinding.nsmap"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace {

struct Options {
    int port = -1;
    std::string content;
    std::string attachments;
    std::string bind = "127.0.0.1";
    bool quiet = false;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "zv-refservice: %s\n"
                 "usage: zv-refservice --port N --content DIR --attachments dime|mime|mtom"
                 " [--bind ADDRESS] [--quiet]\n",
                 why);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--port") {
            std::string text = value();
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end || port < 0 || port > 65535) usage("--port takes a number from 0 to 65535");
            options.port = static_cast<int>(port);
        } else if (arg == "--content") {
            options.content = value();
        } else if (arg == "--attachments") {
            options.attachments = value();
        } else if (arg == "--bind") {
            options.bind = value();
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }
    if (options.port < 0) usage("--port is required");
    if (options.content.empty()) usage("--content is required");
    if (options.attachments.empty()) usage("--attachments is required");
    return options;
}

std::optional<zvref::AttachmentMode> modeNamed(const std::string& name) {
    if (name == "dime") return zvref::AttachmentMode::Dime;
    if (name == "mime") return zvref::AttachmentMode::Mime;
    if (name == "mtom") return zvref::AttachmentMode::Mtom;
    return std::nullopt;
}

// The service is for tests on this machine: it refuses any address that is
// not a loopback one, whatever name resolves to it.
bool isLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool loopback = found != nullptr;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
        } else if (a->ai_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            loopback = loopback && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        } else {
            loopback = false;
        }
    }
    freeaddrinfo(found);
    return loopback;
}

int boundPort(SOAP_SOCKET socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    std::optional<zvref::AttachmentMode> mode = modeNamed(options.attachments);
    if (!mode) usage("--attachments takes dime, mime or mtom");
    std::error_code ec;
    if (!std::filesystem::is_directory(options.content, ec)) usage(("no content folder " + options.content).c_str());
    if (!isLoopback(options.bind)) usage(("refusing to listen on a non-loopback address: " + options.bind).c_str());

    // A client that goes away mid-download must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    zvref::ServiceConfig config{zvref::ContentStore(options.content), *mode, !options.quiet};

    // Texts are UTF-8 in and out, never re-encoded.
    struct soap* listener = soap_new1(SOAP_C_UTFSTRING);
    listener->bind_flags = SO_REUSEADDR;
    listener->recv_timeout = 30;  // seconds without a byte from a stalled client
    listener->send_timeout = 60;
    if (!soap_valid_socket(soap_bind(listener, options.bind.c_str(), options.port, 16))) {
        soap_print_fault(listener, stderr);
        soap_free(listener);
        return 1;
    }
    std::printf("listening on %d\n", boundPort(listener->master));
    std::fflush(stdout);

    for (;;) {
        if (!soap_valid_socket(soap_accept(listener))) {
            soap_print_fault(listener, stderr);
            continue;
        }
        // One context per connection: its output mode starts plain and the
        // files it opens close with it.
        struct soap* connection = soap_copy(listener);
        if (!connection) {
            soap_force_closesock(listener);
            continue;
        }
        listener->socket = SOAP_INVALID_SOCKET;  // the connection's now
        {
            zvref::RequestContext context(config);
            context.attachTo(connection);
            soap_serve(connection);
            soap_destroy(connection);
            soap_end(connection);
        }
        soap_free(connection);
    }
}
