// A camera's URL-encoded body or query through the form readers and the keyed extraction, then the
// plate cleaning; and the escapes and media types the push receiver reads. Checks: unescaping what was
// escaped gives the text back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"
#include "plate/form.h"
#include "plate/sighting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kesto::plate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto at = kesto::fuzz::ReceiveTime();

  if (auto fields = ParseFormStrict(text)) {
    if (fields->size() > kMaxFormFields) std::abort();
    const Form form = Flatten(*fields);
    for (std::string_view vendor : {"auto", "generic", "milesight"}) {
      kesto::fuzz::Clean(Extract(vendor, nullptr, nullptr, &form, at));
    }
  }
  FieldList query;
  for (auto& field : ParseQueryLenient(text))
    if (field.first != "token") query.push_back(std::move(field));
  const Form from_query = Flatten(query);
  kesto::fuzz::Clean(Extract("auto", nullptr, nullptr, &from_query, at));

  (void)ParseMediaType(text);
  (void)PathUnescape(text);
  if (PathUnescape(PathEscape(text)) != std::string(text)) std::abort();
  if (QueryUnescape(QueryEscape(text)) != std::string(text)) std::abort();
  return 0;
}
