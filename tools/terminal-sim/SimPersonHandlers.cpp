/*
 * Installs the person and face commands, which check a request's fields in a fixed order, answer
 * with the first failing refusal code and otherwise change the persons kept in the state. The face
 * commands share personFor, which resolves the personId field to a person in state.persons or
 * returns the refusal to send. Ids given by a client are checked with validId; ids the terminal
 * makes up come from the nextPersonSeq and nextFaceSeq counters.
 */
#include "SimHandlers.h"

#include "SimPhoto.h"
#include "SimState.h"

#include "Base64Lines.h"
#include "VlFaceDriverApi.h"

namespace vlsim {

namespace {

class StrictPerson : public TAnsw_Person {
protected:
    // Switches on TAnsw_Person's strictTypes hook for the read below.
    bool strictTypes() const override { return true; }
};

// 2 MiB, 2097152 bytes, measured on the decoded picture, not on the base64 text.
constexpr qint64 kMaxFaceBytes = 2 * 1024 * 1024;
// Faces one person may hold; a fourth add is refused.
constexpr int kMaxFaces = 3;

}  // namespace

void addPersonHandlers(HandlerMap& handlers, SimState& state)
{
    const auto on = [&handlers](const char* path, Handler h) { handlers[QString::fromLatin1(path)] = std::move(h); };

    // Persons.
    on("/person/create", [&state](const Form& f) {
        const QString text = f.value(QStringLiteral("person"));
        if (text.isEmpty())
            return refuse("LAN_EXP-3001");
        if (!parseJsonText(text).is_object())
            return refuse("LAN_EXP-3002");
        StrictPerson person;
        try {
            // A well-formed JSON object can still fail here on its fields, and gets the same code
            // as malformed text.
            person.ReadStrict(text);
        } catch (const EConvertError&) {
            return refuse("LAN_EXP-3002");
        }
        // The loop skips counters already taken by a client's id: with nextPersonSeq 5 and an
        // existing person P5, the new person becomes P6 and the counter ends at 7.
        if (person.Id().isEmpty()) {
            // Like the terminal, give a person without an id one of its own.
            do
                person.SetId(QStringLiteral("P%1").arg(state.nextPersonSeq++));
            while (state.findPerson(person.Id()));
        }
        if (!validId(person.Id()))
            return refuse("LAN_EXP-3003");
        if (person.Name().trimmed().isEmpty())
            return refuse("LAN_EXP-3004");
        if (state.findPerson(person.Id()))
            return refuse("LAN_EXP-3005");
        SimState::Person p;
        p.id = person.Id();
        // The stored record is the parsed person written back out, not the client's text.
        p.record = parseJsonText(person.AsJson());
        p.createTime = state.terminalTime();
        state.persons.push_back(p);
        return Reply::ok(p.record);
    });
    on("/person/find", [&state](const Form& f) {
        const QString id = f.value(QStringLiteral("id"));
        Json list = Json::array();
        // "-1" and an empty id both list every person.
        if (id.isEmpty() || id == QLatin1String("-1")) {
            for (const SimState::Person& p : state.persons)
                list.push_back(state.personJson(p));
        } else {
            if (!validId(id))
                return refuse("LAN_EXP-3003");
            const SimState::Person* p = state.findPerson(id);
            if (!p)
                return refuse("LAN_EXP-3009");
            list.push_back(state.personJson(*p));
        }
        return Reply::ok(list);
    });
    on("/person/delete", [&state](const Form& f) {
        const QString id = f.value(QStringLiteral("id"));
        if (id.isEmpty())
            return refuse("LAN_EXP-3014");
        if (id == QLatin1String("-1")) {
            state.persons.clear();
            return Reply::ok();
        }
        // A comma-separated list deletes several; an unknown id refuses the whole request.
        const QStringList ids = id.split(QLatin1Char(','));
        // Every id is checked before anything is erased, so a refused request deletes nothing; an
        // empty entry, as in "a,,b", fails validId.
        for (const QString& one : ids) {
            if (!validId(one))
                return refuse("LAN_EXP-3003");
            if (!state.findPerson(one))
                return refuse("LAN_EXP-3009");
        }
        std::erase_if(state.persons, [&](const SimState::Person& p) { return ids.contains(p.id); });
        return Reply::ok();
    });

    // Faces.
    const auto personFor = [&state](const Form& f, SimState::Person*& person) -> std::optional<Reply> {
        const QString id = f.value(QStringLiteral("personId"));
        if (id.isEmpty())
            return refuse("LAN_EXP-4019");
        if (!validId(id))
            return refuse("LAN_EXP-4005");
        // The pointer goes into state.persons and is used only within the same handler, before
        // that vector changes.
        person = state.findPerson(id);
        if (!person)
            return refuse("LAN_EXP-3009");
        return std::nullopt;
    };
    on("/face", [&state, personFor](const Form& f) {
        SimState::Person* person = nullptr;
        if (auto refused = personFor(f, person))
            return *refused;
        QString faceId = f.value(QStringLiteral("faceId"));
        if (!faceId.isEmpty() && !validId(faceId))
            return refuse("LAN_EXP-4006");
        // Face ids must be unique across all persons, not just this one.
        for (const SimState::Person& p : state.persons)
            for (const SimState::Face& face : p.faces)
                if (!faceId.isEmpty() && face.faceId == faceId)
                    return refuse("LAN_EXP-4007");
        const QString text = f.value(QStringLiteral("base64"));
        if (text.isEmpty())
            return refuse("LAN_EXP-4008");
        const QString easy = f.value(QStringLiteral("isEasyWay"));
        if (!easy.isEmpty() && easy != QLatin1String("true") && easy != QLatin1String("false"))
            return refuse("LAN_EXP-4009");
        const QByteArray bytes = base64Lenient(text);
        if (bytes.size() > kMaxFaceBytes)
            return refuse("LAN_EXP-4039");
        const QImage image = decodePicture(bytes);
        if (image.isNull())
            return refuse("LAN_EXP-4010");
        // The count is checked after decoding, so a bad picture is refused with 4010 even when the
        // person already has three faces.
        if (int(person->faces.size()) >= kMaxFaces)
            return refuse("LAN_EXP-4012");
        if (faceId.isEmpty())
            faceId = QStringLiteral("F%1").arg(state.nextFaceSeq++);
        person->faces.push_back(SimState::Face{faceId, pictureJson(bytes, image)});
        return Reply::ok();
    });
    on("/face/deletePerson", [personFor](const Form& f) {
        SimState::Person* person = nullptr;
        if (auto refused = personFor(f, person))
            return *refused;
        person->faces.clear();
        return Reply::ok();
    });
    on("/face/takeImg", [&state, personFor](const Form& f) {
        SimState::Person* person = nullptr;
        if (auto refused = personFor(f, person))
            return *refused;
        // Appends the id to the "takeImg" list in the settings; a repeated request appends it
        // again.
        state.settings["takeImg"].push_back(std8(person->id));
        return Reply::ok();
    });
}

}  // namespace vlsim
