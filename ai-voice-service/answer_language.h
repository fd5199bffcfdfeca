#pragma once
// The language a client asks its answers in (its Accept-Language header), and an answer's
// message said in it through the window's own tables (resources/i18n/en.json, ja.json):
// a client that shows the service's refusals to a user shows them in the user's language.
// A request that asks for none of those languages gets the messages as they were written.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::ai_voice_service {

// "en" or "ja" when the header's most wanted language with a table is one of them (quality
// values honoured, the first of equals winning); nothing for "zh", for languages without a
// table and for no header.
std::optional<std::string> answer_language(std::string_view accept_language);

// The body with its "message" said in `code` where the table holds that text whole or the
// sentence it was filled from (its values said in turn where the table holds them, as a
// list's parts too), and so a model's status record ("model", each of "models"): its
// message and the parts it lacks. The reader's words about a body it could not read
// ("invalid_json") come after our sentence for it; other members and texts the table lacks
// stay as they are.
nlohmann::json said_in(nlohmann::json body, std::string_view code);

}  // namespace quillmar::ai_voice_service
