// How the rows of a test table print, in failure messages and in the names ctest lists
// the tests under: by the fields that tell them apart, never as the bytes of the struct.
//   struct MoveCase { const char* name; ... };
//   TABLE_ROW_PRINTS(MoveCase, row.name)
// right after the struct, in its namespace, so that GoogleTest finds it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <type_traits>

namespace ombrel::test {

template <class Field>
void PrintField(std::ostream& os, const Field& field) {
    if constexpr (std::is_same_v<Field, uint8_t> || std::is_same_v<Field, int8_t>) {
        os << static_cast<int>(field);
    } else if constexpr (std::is_convertible_v<const Field&, std::string_view>) {
        os << std::string_view(field);
    } else if constexpr (requires { field.begin(); field.end(); }) {
        const char* blank = "";
        for (const auto& item : field) {
            os << blank;
            PrintField(os, item);
            blank = " ";
        }
    } else if constexpr (requires { field.has_value(); *field; }) {
        if (field.has_value()) {
            PrintField(os, *field);
        } else {
            os << "none";
        }
    } else {
        os << field;
    }
}

template <class... Fields>
void PrintFields(std::ostream& os, const Fields&... fields) {
    const char* separator = "";
    ((os << separator, PrintField(os, fields), separator = ", "), ...);
}

}  // namespace ombrel::test

#define TABLE_ROW_PRINTS(Case, ...)                                      \
    [[maybe_unused]] void PrintTo(const Case& row, std::ostream* os) {   \
        ::ombrel::test::PrintFields(*os, __VA_ARGS__);                   \
    }
