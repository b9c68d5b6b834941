// SMTP reply lines on arbitrary input: read whole and read one octet per call, the parser
// gives the same lines (code, last-line flag, enhanced status code, text) and fails, if at
// all, at the same point with the same data error. Nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "sockets/smtp/client/reply_parser.hpp"
#include "textora/errors.hpp"

namespace {

using sockets::smtp::client::reply_parser;

struct outcome {
  std::vector<std::string> lines;
  std::string error;
  bool operator==(const outcome&) const = default;
};

std::string describe(const reply_parser& parser) {
  const auto& code = parser.code();
  std::string line = std::to_string(code.reply.value()) + (parser.end_of_reply() ? " " : "-");
  if (code.enhanced) line += image(code.error) + "|";
  line += std::string(parser.text());
  return line;
}

outcome read(std::span<const std::uint8_t> data, std::size_t step) {
  outcome result;
  reply_parser parser(40);
  try {
    for (std::size_t start = 0; start < data.size(); start += step) {
      const auto piece = data.subspan(start, std::min(step, data.size() - start));
      std::size_t at = 0;
      while (at < piece.size() && parser.feed(piece, at)) {
        result.lines.push_back(describe(parser));
        parser.reset();
      }
    }
  } catch (const errors::data_error& error) {
    result.error = error.what();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const outcome whole = read(input, size == 0 ? 1 : size);
  const outcome octets = read(input, 1);
  if (!(whole == octets)) std::abort();
  return 0;
}
