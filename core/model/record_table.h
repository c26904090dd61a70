#pragma once
// The machinery behind the record declarations: one X-macro list per record
// expands into the struct's members and into the field table that every writer
// and reader walks, so the three can never disagree on order, keys or defaults.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace kelvo::model {

// How a field is read when its key (or array element) is absent, and whether
// the writer leaves it out.
enum class Presence : unsigned char {
    Required,     // reading fails without it; always written
    Defaulted,    // absent gives the member's default; always written
    Omitted,      // absent gives the default; left out of the output while it holds the default
    SeqRequired,  // an absent key gives the default, but the array form must hold the element
};

template <class R, class T>
struct Field {
    using Record = R;
    using Type = T;
    T R::*member;
    std::string_view key;
    Presence presence;
};

// Specialised for every record by KELVO_RECORD_TRAITS: name() for messages
// ("Host"), kind ("struct" or "struct variant"), fields as a tuple of Field.
template <class R>
struct RecordTraits;

template <class R>
concept IsRecord = requires {
    RecordTraits<R>::fields;
};

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;

// Calls fn(field, index) for each field in declaration order; fn returns false
// to stop. Gives false when stopped.
template <class R, class Fn>
constexpr bool for_each_field(Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (fn(std::get<I>(RecordTraits<R>::fields), std::integral_constant<std::size_t, I>{}) && ...);
    }
    (std::make_index_sequence<field_count<R>>{});
}

// Calls fn(field) for the field at a run-time index.
template <class R, class Fn>
constexpr void visit_field(std::size_t index, Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_cast<void>(((I == index ? (fn(std::get<I>(RecordTraits<R>::fields)), true) : false) || ...));
    }
    (std::make_index_sequence<field_count<R>>{});
}

// Index of the field with this key, or field_count<R> for a key to skip.
template <class R>
constexpr std::size_t field_index(std::string_view key) {
    std::size_t found = field_count<R>;
    for_each_field<R>([&](const auto& field, auto index) {
        if (field.key != key) return true;
        found = index;
        return false;
    });
    return found;
}

}  // namespace kelvo::model

#define KELVO_MODEL_MEMBER(type, name, key, presence) type name{};
#define KELVO_MODEL_FIELD(type, name, key, presence) \
    ::kelvo::model::Field<Self, type>{&Self::name, key, ::kelvo::model::Presence::presence},

// Declares struct R with the listed members and its field table. kind_text is
// "struct" or "struct variant"; display is the name used in messages.
#define KELVO_RECORD(R, kind_text, display, LIST)                                  \
    struct R {                                                                     \
        LIST(KELVO_MODEL_MEMBER)                                                   \
        bool operator==(const R&) const = default;                                 \
    };                                                                             \
    template <>                                                                    \
    struct RecordTraits<R> {                                                       \
        using Self = R;                                                            \
        static constexpr std::string_view kind = kind_text;                        \
        static constexpr std::string_view name = display;                          \
        static constexpr auto fields = kelvo::model::detail::drop_last(            \
            std::make_tuple(LIST(KELVO_MODEL_FIELD) kelvo::model::detail::End{})); \
    };

// The field entry of a record declared elsewhere: its type is the member's.
#define KELVO_MODEL_FIELD_OF(type, name, key, presence) \
    ::kelvo::model::Field<Self, decltype(Self::name)>{&Self::name, key, ::kelvo::model::Presence::presence},

// Gives an existing struct R, whose members match LIST, its field table; for
// records declared outside kelvo::model. Use at global namespace scope.
#define KELVO_RECORD_TRAITS(R, kind_text, display, LIST)                              \
    template <>                                                                       \
    struct kelvo::model::RecordTraits<R> {                                            \
        using Self = R;                                                               \
        static constexpr std::string_view kind = kind_text;                           \
        static constexpr std::string_view name = display;                             \
        static constexpr auto fields = kelvo::model::detail::drop_last(               \
            std::make_tuple(LIST(KELVO_MODEL_FIELD_OF) kelvo::model::detail::End{})); \
    };

// Declares the members of a record struct from its field list.
#define KELVO_RECORD_STRUCT(R, LIST)               \
    struct R {                                     \
        LIST(KELVO_MODEL_MEMBER)                   \
        bool operator==(const R&) const = default; \
    };

namespace kelvo::model::detail {

struct End {};

template <class... T>
constexpr auto drop_last(const std::tuple<T...>& all) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::make_tuple(std::get<I>(all)...);
    }
    (std::make_index_sequence<sizeof...(T) - 1>{});
}

}  // namespace kelvo::model::detail
