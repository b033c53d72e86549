/*
 * Registers the handlers that find and delete recognition records in `state.records`. A find keeps
 * the records that match a person and a time range, sorts them by time and lists at most
 * `pageSize` of them. The two delete paths differ only in how they read their bounds, and both
 * then share `deleteWithin` for the person check and the removal.
 */
#include "SimHandlers.h"

#include "SimState.h"

#include <algorithm>

namespace vlsim {

void addRecordHandlers(HandlerMap& handlers, SimState& state)
{
    const auto on = [&handlers](const char* path, Handler h) { handlers[QString::fromLatin1(path)] = std::move(h); };

    // No person, or "-1": everyone's records.
    const auto personFilter = [](const QString& id) { return id.isEmpty() || id == QLatin1String("-1") ? QString() : id; };
    on("/newFindRecords", [&state, personFilter](const Form& f) {
        // `boundFromText` gives an empty outer optional for text it rejects, and an empty inner
        // optional for an open bound, as the `!*from` tests below show.
        const auto from = boundFromText(f.value(QStringLiteral("startTime")));
        if (!from)
            return refuse("LAN_EXP-5017");
        const auto to = boundFromText(f.value(QStringLiteral("endTime")));
        if (!to)
            return refuse("LAN_EXP-5018");
        const QString person = personFilter(f.value(QStringLiteral("personId")));
        std::vector<const SimState::Record*> matched;
        for (const SimState::Record& r : state.records)
            if ((person.isEmpty() || r.personId == person) && (!*from || r.time >= **from) && (!*to || r.time <= **to))
                matched.push_back(&r);
        // Only "2" sorts newest first. Any other value, including an absent order, sorts oldest
        // first.
        const bool ascending = f.value(QStringLiteral("order")) != QLatin1String("2");
        // `stable_sort` keeps records with equal times in the order they have in `state.records`.
        std::stable_sort(matched.begin(), matched.end(), [ascending](const SimState::Record* a, const SimState::Record* b) {
            return ascending ? a->time < b->time : a->time > b->time;
        });
        Json list = Json::array();
        // For example, with 1500 matches and a page size of 1000, 1000 records are listed while
        // "total" reports 1500. "index" is always 0, so later pages cannot be reached.
        for (size_t i = 0; i < matched.size() && int(i) < state.options.pageSize; ++i)
            list.push_back(SimState::recordJson(*matched[i]));
        Json data;
        data["pageInfo"] = {{"index", 0}, {"length", state.options.pageSize}, {"size", list.size()}, {"total", matched.size()}};
        data["records"] = list;
        return Reply::ok(data);
    });
    // Deletes the records of a person (or of all) inside the bounds; an absent bound is open.
    auto deleteWithin = [&state, personFilter](const Form& f, std::optional<qint64> from, std::optional<qint64> to) {
        // The model only has to be an integer; its value plays no part in which records are
        // deleted.
        if (!intField(f.value(QStringLiteral("model"))))
            return refuse("LAN_EXP-5007");
        const QString person = personFilter(f.value(QStringLiteral("personId")));
        // Both bounds are inclusive. With no person given, every record inside the bounds is
        // removed.
        std::erase_if(state.records, [&](const SimState::Record& r) {
            return (person.isEmpty() || r.personId == person) && (!from || r.time >= *from) && (!to || r.time <= *to);
        });
        return Reply::ok();
    };
    on("/newDeleteRecordsByUnixTime", [deleteWithin](const Form& f) {
        // Both bounds are required here, so this path always deletes within a closed range.
        const auto start = int64Field(f.value(QStringLiteral("startTime")));
        if (!start)
            return refuse("LAN_EXP-5015");
        const auto end = int64Field(f.value(QStringLiteral("endTime")));
        if (!end)
            return refuse("LAN_EXP-5016");
        return deleteWithin(f, start, end);
    });
    on("/newDeleteRecords", [deleteWithin](const Form& f) {
        const auto from = boundFromText(f.value(QStringLiteral("startTime")));
        if (!from)
            return refuse("LAN_EXP-5017");
        const auto to = boundFromText(f.value(QStringLiteral("endTime")));
        if (!to)
            return refuse("LAN_EXP-5018");
        // Passes the inner optionals, so an open bound here leaves that side of the range
        // unlimited.
        return deleteWithin(f, *from, *to);
    });
}

}  // namespace vlsim
