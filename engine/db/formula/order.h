// Equality, emptiness and the total order of formula values, and the stable
// sorts built on the order. Dates compare as instants in the given zone;
// texts compare by UTF-16 code units.
#pragma once

#include <compare>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/db/formula/value.h"

namespace plumwick::formula {

bool values_equal(const Value& a, const Value& b, std::string_view zone);
// Empty, zero, false, and texts and lists without elements.
bool value_is_empty(const Value& value);
// The order of two values of one orderable kind; none for lists, errors and
// values of different kinds.
std::optional<std::weak_ordering> compare_same_kind(const Value& a, const Value& b, std::string_view zone);
// A total preorder: by content within a kind, else by kind (numbers, texts,
// booleans, dates, persons, pages, lists, errors), lists and errors by their
// display texts, empty values last.
std::weak_ordering compare_values(const Value& a, const Value& b, std::string_view zone);
// Texts by their UTF-16 code units.
std::weak_ordering compare_text(std::string_view a, std::string_view b);

// Stable sorts; they stay in bounds whatever the order says of its values.
std::vector<Value> sort_values(std::vector<Value> values, std::string_view zone);
std::vector<Value> sort_by_keys(const std::vector<Value>& values, const std::vector<Value>& keys,
                                std::string_view zone);
void sort_numbers(std::vector<double>& numbers);

}  // namespace plumwick::formula
