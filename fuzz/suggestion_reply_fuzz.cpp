// The naming service's reply parser: any bytes must give a result or one of the reply errors.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "naming/ClaudeClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const quorvel::SuggestionOutcome outcome = quorvel::ClaudeClient::parseReply(body);
    if (const auto* e = std::get_if<quorvel::ClientError>(&outcome)) {
        if (e->code != 2 || e->domain != "Quorvel") std::abort();
    } else if (body.empty()) {
        std::abort(); // no body is always "Bad response"
    }
    return 0;
}
