#pragma once
// Views: a record as the front-end is handed it, declared from the record's own
// field list so a field added to the record shows in its view at once. Every
// field of the record is kept, in its place, and always written (a view writes
// absent values as null), unless the view's policy names the member:
//
//   KELVO_VIEW_FLAG    an optional secret becomes `has_<name>`: whether it is set
//   KELVO_VIEW_NESTED  the member's own view (a variant of records: each one's)
//   KELVO_VIEW_DROP    left out
//
// A policy is a set of macros <prefix><member> defined as `~, KIND`. Before a
// view is declared, KELVO_VIEW_POLICY names the prefix:
//
//   #define KELVO_KEY_VIEW_private_key ~, KELVO_VIEW_DROP
//   #define KELVO_VIEW_POLICY KELVO_KEY_VIEW_
//   KELVO_VIEW(KeyView, "KeyView", SshKey, KELVO_SSH_KEY_FIELDS, KELVO_NO_FIELDS)
//   #undef KELVO_VIEW_POLICY
//
// The last list holds fields of the view's own, after the record's (an empty
// list when there are none); view_of leaves them at their defaults for the
// caller to fill.

#include <utility>
#include <variant>

#include "core/model/record_table.h"

namespace kelvo::model {

// The view of each alternative, in the same order.
template <class... A>
auto view_of(const std::variant<A...>& value)
    -> std::variant<decltype(view_of(std::declval<const A&>()))...> {
    return std::visit(
        [](const auto& alternative) -> std::variant<decltype(view_of(std::declval<const A&>()))...> {
            return view_of(alternative);
        },
        value);
}

template <class T>
using ViewOf = decltype(view_of(std::declval<const T&>()));

}  // namespace kelvo::model

// What each kind makes of one field, in each of the three passes: the view's
// member, its field table entry, and its value taken from `record`.
#define KELVO_VIEW_KEEP(PASS, type, name, key) KELVO_VIEW_##PASS(type, name, key, record.name)
#define KELVO_VIEW_FLAG(PASS, type, name, key) \
    KELVO_VIEW_##PASS(bool, has_##name, "has_" key, record.name.has_value())
#define KELVO_VIEW_NESTED(PASS, type, name, key) \
    KELVO_VIEW_##PASS(::kelvo::model::ViewOf<type>, name, key, view_of(record.name))
#define KELVO_VIEW_DROP(PASS, type, name, key)

#define KELVO_VIEW_MEMBER(type, name, key, value) type name{};
#define KELVO_VIEW_FIELD(type, name, key, value) \
    ::kelvo::model::Field<Self, type>{&Self::name, key, ::kelvo::model::Presence::Defaulted},
#define KELVO_VIEW_VALUE(type, name, key, value) view.name = value;

// The kind the policy gives a member: the second item of `~, KIND` when the
// policy defines <prefix><member>, else KELVO_VIEW_KEEP.
#define KELVO_VIEW_SECOND(first, second, ...) second
#define KELVO_VIEW_PICK(...) KELVO_VIEW_SECOND(__VA_ARGS__, KELVO_VIEW_KEEP, ~)
#define KELVO_VIEW_PASTE(a, b) KELVO_VIEW_PASTE_(a, b)
#define KELVO_VIEW_PASTE_(a, b) a##b
#define KELVO_VIEW_KIND(name) KELVO_VIEW_PICK(KELVO_VIEW_PASTE(KELVO_VIEW_POLICY, name))

#define KELVO_VIEW_MEMBER_OF(type, name, key, presence) KELVO_VIEW_KIND(name)(MEMBER, type, name, key)
#define KELVO_VIEW_FIELD_OF(type, name, key, presence) KELVO_VIEW_KIND(name)(FIELD, type, name, key)
#define KELVO_VIEW_VALUE_OF(type, name, key, presence) KELVO_VIEW_KIND(name)(VALUE, type, name, key)
#define KELVO_VIEW_EXTRA_FIELD(type, name, key, presence) KELVO_VIEW_FIELD(type, name, key, ~)

// Declares view V of record R (fields LIST) with its field table and
// `V view_of(const R&)`. Use inside namespace kelvo::model.
#define KELVO_VIEW(V, display, R, LIST, EXTRA)                                                     \
    struct V {                                                                                     \
        LIST(KELVO_VIEW_MEMBER_OF)                                                                 \
        EXTRA(KELVO_MODEL_MEMBER)                                                                  \
        bool operator==(const V&) const = default;                                                 \
    };                                                                                             \
    template <>                                                                                    \
    struct RecordTraits<V> {                                                                       \
        using Self = V;                                                                            \
        static constexpr std::string_view kind = RecordTraits<R>::kind;                            \
        static constexpr std::string_view name = display;                                          \
        static constexpr auto fields = kelvo::model::detail::drop_last(std::make_tuple(            \
            LIST(KELVO_VIEW_FIELD_OF) EXTRA(KELVO_VIEW_EXTRA_FIELD) kelvo::model::detail::End{})); \
    };                                                                                             \
    inline V view_of(const R& record) {                                                            \
        V view;                                                                                    \
        LIST(KELVO_VIEW_VALUE_OF)                                                                  \
        return view;                                                                               \
    }
