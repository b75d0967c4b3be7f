// Every row of the web-platform-tests URL data (urltestdata.json, read from the shared data
// folder at test time): success rows must give the same components and an href that parses back
// to itself, failure rows must fail. Each mismatch is reported with its row, input, base, field,
// expected and actual value. All rows pass with ICU 72, so no row is exempted.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace {

int hex_of(std::string_view four)
{
    int value = 0;
    for (char c : four) {
        value *= 16;
        if (c >= '0' && c <= '9')
            value += c - '0';
        else if (c >= 'a' && c <= 'f')
            value += c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value += c - 'A' + 10;
        else
            return -1;
    }
    return value;
}

// The data holds lone UTF-16 surrogates in "\uXXXX" escapes, which a JavaScript harness turns
// into U+FFFD when it hands the text to the URL API (a USVString). nlohmann::json rejects them,
// so the same replacement is made in the JSON text before parsing.
std::string replace_lone_surrogates(const std::string& json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i];
            continue;
        }
        if (json[i + 1] != 'u' || i + 6 > json.size()) {
            out.append(json, i, 2);
            ++i;
            continue;
        }
        const int unit = hex_of(std::string_view(json).substr(i + 2, 4));
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 12 <= json.size() && json.compare(i + 6, 2, "\\u") == 0) {
            const int low = hex_of(std::string_view(json).substr(i + 8, 4));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(json, i, 12);
                i += 11;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            out += "\\uFFFD";
        else
            out.append(json, i, 6);
        i += 5;
    }
    return out;
}

std::string quoted(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json load_rows()
{
    std::ifstream file(URLTESTDATA_PATH, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

// Compares one row; returns the mismatches as lines "field: expected X, got Y".
std::vector<std::string> check_row(const nlohmann::json& row)
{
    std::vector<std::string> problems;
    const std::string input = row["input"].get<std::string>();
    const bool must_fail = row.value("failure", false);

    std::optional<url::Url> base;
    if (row.contains("base") && row["base"].is_string()) {
        base = url::parse(row["base"].get<std::string>());
        if (!base) {
            if (!must_fail)
                problems.push_back("base: expected to parse, got failure");
            return problems;
        }
    }
    const auto parsed = url::parse(input, base ? &*base : nullptr);
    if (must_fail) {
        if (parsed)
            problems.push_back("result: expected failure, got " + quoted(parsed->href()));
        return problems;
    }
    if (!parsed) {
        problems.push_back("result: expected " + quoted(row["href"].get<std::string>()) + ", got failure");
        return problems;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", parsed->href()},         {"protocol", parsed->protocol()}, {"username", parsed->username()},
        {"password", parsed->password()}, {"host", parsed->host_port()},    {"hostname", parsed->hostname()},
        {"port", parsed->port_text()},    {"pathname", parsed->pathname()}, {"search", parsed->search()},
        {"hash", parsed->hash()},         {"origin", parsed->origin()},
    };
    for (const auto& [field, got] : fields) {
        if (!row.contains(field))
            continue;
        const std::string expected = row[field].get<std::string>();
        if (expected != got)
            problems.push_back(std::string(field) + ": expected " + quoted(expected) + ", got " + quoted(got));
    }
    // Serialising is idempotent: the href parses back to itself.
    const auto reparsed = url::parse(parsed->href());
    if (!reparsed)
        problems.push_back("reparse: href did not parse again");
    else if (reparsed->href() != parsed->href())
        problems.push_back("reparse: expected " + quoted(parsed->href()) + ", got " + quoted(reparsed->href()));
    return problems;
}

TEST(UrlTestData, EveryRowMatches)
{
    const nlohmann::json rows = load_rows();
    ASSERT_TRUE(rows.is_array()) << "cannot read " << URLTESTDATA_PATH;

    int checked = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const nlohmann::json& row = rows[index];
        if (!row.is_object())
            continue; // comments
        ++checked;
        const std::string input = row["input"].get<std::string>();
        const std::string base = row.contains("base") && row["base"].is_string() ? row["base"].get<std::string>() : "";
        for (const std::string& problem : check_row(row)) {
            ADD_FAILURE() << "row " << index << " input " << quoted(input) << " base " << quoted(base) << " "
                          << problem;
        }
    }
    // The file has several hundred rows; a handful means it was cut short.
    EXPECT_GT(checked, 500);
}

} // namespace
