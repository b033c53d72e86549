// The subcommands that send one terminal command (or a short chain of them) to every
// terminal given.
#include "CliCommands.h"
#include "CliInput.h"
#include "Enrolment.h"
#include "OrderedJson.h"
#include "TransferLimits.h"

#include "VlFaceDriver.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

using Json = nlohmann::ordered_json;

namespace {

using Planner = std::function<CliPlan(const CliGlobal&)>;

// A command without options: one client call whose Boolean is the result.
CliCommand simple(std::string name, std::string description, std::function<bool(TVlFaceDriver&)> op)
{
    // The registration step adds no options; once the command line is parsed, the planner ignores
    // the global options and hands each terminal's Boolean answer, together with the driver d, to
    // outcomeOf to make that terminal's outcome.
    return {std::move(name), std::move(description), [op](CLI::App&) -> Planner {
                return [op](const CliGlobal&) {
                    return perTerminal([op](TVlFaceDriver& d) { return outcomeOf(d, op(d)); });
                };
            }};
}

// The path must name an existing file, or existingFile throws; a file that exists but does not
// open is a usage error too. At most transferlimits::maxUploadFileBytes bytes are read, and they
// are decoded as UTF-8.
QString readTextFile(const std::string& path)
{
    QFile file(existingFile(path));
    if (!file.open(QIODevice::ReadOnly))
        throw CliInputError(QStringLiteral("cannot read file: %1").arg(q(path)));
    return QString::fromUtf8(file.read(transferlimits::maxUploadFileBytes));
}

// Only asks whether readOrderedJson yields a value; which kind of JSON value it is gets no check
// here.
bool isJson(const QString& text) { return readOrderedJson(text.toStdString()).has_value(); }

// A record that refuses a value of the wrong type instead of reading it as 0.
template <class Record>
class StrictRecord : public Record {
protected:
    // Record must declare strictTypes as virtual for this override to compile. recordFileText
    // builds its probe from this type, so ReadStrict runs with strict types on and a mistyped
    // value comes out as an EConvertError.
    bool strictTypes() const override { return true; }
};

// The members of `object` that `members` has no place for, by the rule the records read
// with: an explicit JSON name exactly, otherwise "F" + key without regard to case.
QStringList unknownMembers(const Json& object, const TJsonMembers& members)
{
    // Keys are reported in the order the object holds them, since ordered_json keeps the file's
    // order.
    QStringList unknown;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const QString field = QLatin1Char('F') + key;
        // Example: a key "Delay" matches a member with no JSON name whose field is "FDelay" or
        // "Fdelay"; a member whose jsonName is "Delay" matches only "Delay", not "delay".
        const bool known = std::any_of(members.begin(), members.end(), [&](const TJsonMember& m) {
            return m.jsonName.isEmpty() ? m.field.compare(field, Qt::CaseInsensitive) == 0 : m.jsonName == key;
        });
        if (!known)
            unknown << key;
    }
    return unknown;
}

// JSON text of a record file, checked by reading it into the record it is meant for, so that
// a mistyped value stops the command instead of reaching every terminal as 0, and a
// misspelt member name instead of being left out without a word.
template <class Record>
QString recordFileText(const std::string& path, const char* command, const char* what)
{
    // readTextFile has already thrown for a missing or unopenable file before any parsing happens.
    const QString text = readTextFile(path);
    // Text that does not parse becomes a null Json, so a parse failure and a JSON value that is no
    // object get the same "does not hold a JSON object" message.
    const Json object = readOrderedJson(text.toStdString()).value_or(Json());
    if (!object.is_object())
        throw CliInputError(QStringLiteral("%1: %2 does not hold a JSON object").arg(QLatin1String(command), q(path)));
    // The probe is thrown away; it only proves that the text reads into Record without type
    // errors, so no partly read record ever reaches a terminal.
    StrictRecord<Record> probe;
    try {
        probe.ReadStrict(text);
    } catch (const EConvertError& e) {
        throw CliInputError(QStringLiteral("%1: %2: %3").arg(QLatin1String(command), q(path), e.text()));
    }
    // Runs after the type check, so a file with both a mistyped value and an unknown name reports
    // the mistyped value first.
    if (const QStringList unknown = unknownMembers(object, probe.jsonMembers()); !unknown.isEmpty())
        throw CliInputError(QStringLiteral("%1: %2: no such %3 member: %4 (nothing was sent)")
                                .arg(QLatin1String(command), q(path), QLatin1String(what), unknown.join(QStringLiteral(", "))));
    // The file's own text is returned, not the probe re-serialised, so each terminal's SetAsJson
    // sees only the members FILE names.
    return text;
}

// Pretty-printed text with CRLF turned into LF and every trailing line break removed, so
// config-get --pretty can put it after a single '\n' and end without a blank line.
QString prettyLines(const QString& json)
{
    QString text = TJsonDTO::PrettyPrintJSON(json);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Empty text gives a default-constructed QDateTime, which is invalid, and it is passed on as such;
// any other text must match "yyyy-MM-dd HH:mm:ss" exactly or the command stops. Every path returns
// a value or throws, so callers dereference the optional directly.
std::optional<QDateTime> dateOption(const std::string& text, const char* name)
{
    if (text.empty())
        return QDateTime();
    const QDateTime t = QDateTime::fromString(q(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        throw CliInputError(QStringLiteral("%1 expects \"YYYY-MM-DD HH:MM:SS\", not \"%2\"").arg(QLatin1String(name), q(text)));
    return t;
}

// setAddress fails on text that is no address, and the protocol test also refuses an IPv6 literal.
// The mask goes through the same test, so it must be written in dotted form such as 255.255.255.0.
void checkIpv4(const std::string& text, const char* name)
{
    QHostAddress address;
    if (!address.setAddress(q(text)) || address.protocol() != QAbstractSocket::IPv4Protocol)
        throw CliInputError(QStringLiteral("%1 expects an IPv4 address, not \"%2\"").arg(QLatin1String(name), q(text)));
}

// --- Devices, time, network ---

CliCommand resetCommand()
{
    // The flag writes into the value `full` points to; the planner reads it only after parsing,
    // and the per-terminal lambda takes its own copy of the Boolean.
    return {"reset", "reset the terminal's settings (--full: also persons and records)", [](CLI::App& sub) -> Planner {
                auto full = value<bool>(false);
                sub.add_flag("--full", *full, "also delete persons, faces and records");
                return [full](const CliGlobal&) {
                    return perTerminal([full = *full](TVlFaceDriver& d) { return outcomeOf(d, d.DeviceReset(full)); });
                };
            }};
}

CliCommand setNetCommand()
{
    return {"set-net", "network settings: --dhcp, or --ip, --gateway and --mask", [](CLI::App& sub) -> Planner {
                auto dhcp = value<bool>(false);
                auto ip = value<std::string>(), gateway = value<std::string>(), mask = value<std::string>();
                sub.add_flag("--dhcp", *dhcp, "take the address from DHCP");
                sub.add_option("--ip", *ip, "static address");
                sub.add_option("--gateway", *gateway, "gateway, also used as DNS server");
                sub.add_option("--mask", *mask, "subnet mask");
                return [=](const CliGlobal&) {
                    // Both rules are checked in the planner, before perTerminal, so a bad
                    // combination stops the command before any terminal is asked.
                    if (*dhcp && !(ip->empty() && gateway->empty() && mask->empty()))
                        throw CliInputError(QStringLiteral("set-net: --dhcp takes no --ip, --gateway or --mask"));
                    if (!*dhcp) {
                        if (ip->empty() || gateway->empty() || mask->empty())
                            throw CliInputError(QStringLiteral("set-net: give --dhcp, or all of --ip, --gateway and --mask"));
                        checkIpv4(*ip, "--ip");
                        checkIpv4(*gateway, "--gateway");
                        checkIpv4(*mask, "--mask");
                    }
                    // With --dhcp the three address strings are empty and are sent to SetNetInfo
                    // as empty strings.
                    return perTerminal([dhcp = *dhcp, ip = q(*ip), gw = q(*gateway), mask = q(*mask)](TVlFaceDriver& d) {
                        return outcomeOf(d, d.SetNetInfo(dhcp, ip, gw, mask));
                    });
                };
            }};
}

CliCommand setPasswordCommand()
{
    // NEW is a required positional; the password used to reach the terminal for this call is the
    // global one.
    return {"set-password", "change the interface password (the old one is -p)", [](CLI::App& sub) -> Planner {
                auto newPass = value<std::string>();
                sub.add_option("NEW", *newPass, "new password")->required();
                return [newPass](const CliGlobal&) {
                    return perTerminal([p = q(*newPass)](TVlFaceDriver& d) { return outcomeOf(d, d.SetPassWord(p)); });
                };
            }};
}

CliCommand setFtpCommand()
{
    return {"set-ftp", "FTP login of the terminal", [](CLI::App& sub) -> Planner {
                auto user = value<std::string>(), password = value<std::string>();
                sub.add_option("USER", *user, "user name")->required();
                sub.add_option("PASSWORD", *password, "password")->required();
                return [=](const CliGlobal&) {
                    return perTerminal([u = q(*user), p = q(*password)](TVlFaceDriver& d) { return outcomeOf(d, d.SetFTP(u, p)); });
                };
            }};
}

// --- Configuration ---

CliCommand configGetCommand()
{
    return {"config-get", "the recognition configuration: one line per terminal, or --pretty", [](CLI::App& sub) -> Planner {
                auto pretty = value<bool>(false);
                sub.add_flag("--pretty", *pretty, "print each configuration indented, one member a line, below its result line");
                return [pretty](const CliGlobal& global) {
                    // The block form applies only without --json; with --json the terminal's
                    // configuration text goes to outcomeOf unchanged, with the last argument true
                    // as the other commands that return the terminal's JSON pass it.
                    return perTerminal([blockBelow = *pretty && !global.json](TVlFaceDriver& d) {
                        QString data;
                        const bool ok = d.GetDeviceConfig(data);
                        // The leading '\n' puts the indented block on the lines below the
                        // terminal's result line instead of on it.
                        return blockBelow ? outcomeOf(d, ok, QLatin1Char('\n') + prettyLines(data)) : outcomeOf(d, ok, data, true);
                    });
                };
            }};
}

CliCommand configSetCommand()
{
    return {"config-set", "change the recognition configuration: the members in FILE, the rest as each terminal has it",
            [](CLI::App& sub) -> Planner {
                sub.footer("Each terminal's configuration is read from it first and sent back with the members of FILE "
                           "changed. A member name in FILE that the configuration does not have is a usage error (exit "
                           "status 2), found before any terminal is touched.");
                auto file = value<std::string>();
                auto overDefaults = value<bool>(false);
                sub.add_option("FILE", *file, "JSON object with the configuration members to change")->required();
                sub.add_flag("--over-defaults", *overDefaults,
                             "lay FILE over the default configuration instead: every member FILE does not name goes back "
                             "to its default");
                return [file, overDefaults](const CliGlobal&) {
                    // The file is read and checked once, in the planner, so a bad FILE is refused
                    // before any terminal is touched and every terminal gets the same text.
                    const QString text = recordFileText<TAnsw_DeviceConfig>(*file, "config-set", "configuration");
                    return perTerminal([text, fromDefaults = *overDefaults](TVlFaceDriver& d) {
                        // As the window's recognition settings do: read the terminal's record and
                        // send it back changed. A terminal whose record cannot be read is left
                        // alone rather than given defaults it did not have.
                        if (fromDefaults)
                            d.ConfigClear();
                        else if (!d.GetDeviceConfig())
                            return outcomeOf(d, false);
                        // Lays FILE's members over whatever Config() holds at this point: the
                        // cleared defaults with --over-defaults, otherwise the record just read
                        // from this terminal.
                        d.Config().SetAsJson(text);
                        // SetConfig sends the combined record; its Boolean becomes the terminal's
                        // outcome.
                        return outcomeOf(d, d.SetConfig());
                    });
                };
            }};
}

CliCommand tempConfigSetCommand()
{
    return {"temp-config-set", "send the temperature settings: members of FILE over the default record",
            [](CLI::App& sub) -> Planner {
                sub.footer("Members FILE does not name are sent with their defaults ({} sends every default). A member "
                           "name that the temperature settings do not have is a usage error (exit status 2), found "
                           "before any terminal is touched.");
                auto file = value<std::string>();
                sub.add_option("FILE", *file, "JSON object with temperature members")->required();
                return [file](const CliGlobal&) {
                    // Checked once against TAnsw_TempConfig, in the planner, before any terminal
                    // is asked.
                    const QString text = recordFileText<TAnsw_TempConfig>(*file, "temp-config-set", "temperature setting");
                    return perTerminal([text](TVlFaceDriver& d) {
                        // Clearing on every terminal before the overlay is what makes the members
                        // FILE leaves out go with their defaults.
                        d.TempConfigClear();
                        d.TempConfig().SetAsJson(text);
                        return outcomeOf(d, d.SetTemperatureConfig());
                    });
                };
            }};
}

CliCommand maskCommand()
{
    return {"mask", "mask detection", [](CLI::App& sub) -> Planner {
                // Both flags default to false, so leaving out --enable sends mask detection as
                // off; both values are always sent together in one SetMaskConfig call.
                auto enable = value<bool>(false), skip = value<bool>(false);
                sub.add_flag("--enable", *enable, "detect masks");
                sub.add_flag("--skip-without-mask", *skip, "let people without a mask pass");
                return [=](const CliGlobal&) {
                    return perTerminal([e = *enable, s = *skip](TVlFaceDriver& d) { return outcomeOf(d, d.SetMaskConfig(e, s)); });
                };
            }};
}

// --- Hardware and screen ---

CliCommand hardwareCommand()
{
    return {"hardware", "tamper alarm, volume and brightness", [](CLI::App& sub) -> Planner {
                auto tamper = value<bool>(false);
                auto volume = value<int>(0), brightness = value<int>(0);
                sub.add_flag("--tamper", *tamper, "switch the tamper alarm on");
                // The range check keeps both values within 0..255, so the quint8 casts below
                // cannot wrap; a value outside what the terminal takes is still sent as given.
                sub.add_option("--volume", *volume, "0 to 255 (the terminal takes 1 to 100)")->required()->check(CLI::Range(0, 255));
                sub.add_option("--brightness", *brightness, "0 to 255 (the terminal takes 1 to 100)")->required()->check(CLI::Range(0, 255));
                return [=](const CliGlobal&) {
                    return perTerminal([t = *tamper, v = quint8(*volume), b = quint8(*brightness)](TVlFaceDriver& d) {
                        return outcomeOf(d, d.SetHardWareInterface(t, v, b));
                    });
                };
            }};
}

CliCommand screensaverCommand()
{
    return {"screensaver", "screen saver after MINUTES", [](CLI::App& sub) -> Planner {
                auto minutes = value<int>(0);
                auto showTime = value<bool>(false), black = value<bool>(false);
                // The same 0..255 range keeps MINUTES within the quint8 it is cast to below.
                sub.add_option("MINUTES", *minutes, "0 to 255")->required()->check(CLI::Range(0, 255));
                sub.add_flag("--show-time", *showTime, "show the time on the screen saver");
                sub.add_flag("--black-screen", *black, "black screen instead of the picture");
                return [=](const CliGlobal&) {
                    return perTerminal([m = quint8(*minutes), s = *showTime, b = *black](TVlFaceDriver& d) {
                        return outcomeOf(d, d.DeviceScreenSaverTime(m, s, b));
                    });
                };
            }};
}

CliCommand modeIconCommand()
{
    return {"mode-icon", "show or hide the system mode icon", [](CLI::App& sub) -> Planner {
                auto mode = value<std::string>();
                // IsMember allows only show and hide, so any value other than "show" reaching the
                // planner is "hide".
                sub.add_option("MODE", *mode, "show or hide")->required()->check(CLI::IsMember({"show", "hide"}));
                return [mode](const CliGlobal&) {
                    return perTerminal([show = *mode == "show"](TVlFaceDriver& d) { return outcomeOf(d, d.SystemModeIcon(show)); });
                };
            }};
}

// op is a pointer to a driver member taking a file path, so one builder serves both logo and
// screen-image.
CliCommand pictureCommand(std::string name, std::string description, bool (TVlFaceDriver::*op)(const QString&))
{
    return {std::move(name), std::move(description), [op](CLI::App& sub) -> Planner {
                auto file = value<std::string>();
                sub.add_option("FILE", *file, "picture file")->required();
                return [file, op](const CliGlobal&) {
                    // existingFile runs in the planner, once, so a missing picture stops the
                    // command before any terminal; every terminal then gets the same path.
                    return perTerminal([path = existingFile(*file), op](TVlFaceDriver& d) { return outcomeOf(d, (d.*op)(path)); });
                };
            }};
}

// --- Door, prompts, attendance, serial data ---

CliCommand openDoorCommand()
{
    return {"open-door", "door and output control: TYPE 1 relay, 2 serial, 3 Wiegand, 4 screen text", [](CLI::App& sub) -> Planner {
                auto type = value<int>(1);
                auto content = value<std::string>();
                // The range check keeps TYPE within the quint8 it is cast to; CONTENT is optional
                // and goes out as an empty string when left out.
                sub.add_option("TYPE", *type, "control type")->required()->check(CLI::Range(0, 255));
                sub.add_option("CONTENT", *content, "content for the type");
                return [=](const CliGlobal&) {
                    return perTerminal([t = quint8(*type), c = q(*content)](TVlFaceDriver& d) { return outcomeOf(d, d.OpenDoorControl(t, c)); });
                };
            }};
}

CliCommand promptCommand()
{
    return {"prompt", "show one or two lines on the terminal's screen", [](CLI::App& sub) -> Planner {
                auto text1 = value<std::string>(), text2 = value<std::string>();
                sub.add_option("--text1", *text1, "first line");
                sub.add_option("--text2", *text2, "second line");
                return [=](const CliGlobal&) {
                    // Either line may be left out; an empty one is sent as an empty string.
                    return perTerminal([t1 = q(*text1), t2 = q(*text2)](TVlFaceDriver& d) { return outcomeOf(d, d.Device_remotePrompt(t1, t2)); });
                };
            }};
}

CliCommand attendanceCommand()
{
    return {"attendance", "attendance buttons on or off", [](CLI::App& sub) -> Planner {
                auto state = value<std::string>(), config = value<std::string>();
                sub.add_option("STATE", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
                sub.add_option("--config", *config, "JSON list of the statuses (default: Вход and Выход)");
                return [=](const CliGlobal&) {
                    const QString conf = q(*config);
                    // --config is checked only when given; an empty value skips the check and is
                    // passed on empty.
                    if (!conf.isEmpty() && !isJson(conf))
                        throw CliInputError(QStringLiteral("attendance: --config is not JSON"));
                    return perTerminal([on = *state == "on", conf](TVlFaceDriver& d) { return outcomeOf(d, d.SetAttendanceStatus(on, conf)); });
                };
            }};
}

CliCommand sendDataCommand()
{
    return {"send-data", "send bytes (in hex) to the serial port; the answer is printed in hex", [](CLI::App& sub) -> Planner {
                auto hex = value<std::string>();
                sub.add_option("HEX", *hex, "bytes in hexadecimal, e.g. 0a1b2c")->required();
                return [hex](const CliGlobal&) {
                    // Anchored at both ends and needing at least one pair: "0a1b2c" passes and
                    // becomes the three bytes 0x0a, 0x1b, 0x2c, while "abc" (an odd count) and the
                    // empty string are refused before any terminal is asked.
                    static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+\\z"));
                    if (!hexDigits.match(q(*hex)).hasMatch())
                        throw CliInputError(QStringLiteral("send-data: HEX expects pairs of hexadecimal digits"));
                    // fromHex runs once, in the planner; every terminal starts from the same
                    // bytes.
                    return perTerminal([bytes = QByteArray::fromHex(QByteArray::fromStdString(*hex))](TVlFaceDriver& d) {
                        // SendData overwrites its argument with the answer, and the captured bytes
                        // are const in this lambda, so each call works on its own copy; the answer
                        // is then printed through toHex as lowercase hexadecimal.
                        QByteArray data = bytes;
                        const bool ok = d.SendData(data);
                        return outcomeOf(d, ok, QString::fromLatin1(data.toHex()));
                    });
                };
            }};
}

CliCommand cardReadCommand()
{
    return {"card-read", "start or stop reading a card number", [](CLI::App& sub) -> Planner {
                auto what = value<std::string>();
                sub.add_option("ACTION", *what, "start or stop")->required()->check(CLI::IsMember({"start", "stop"}));
                return [what](const CliGlobal&) {
                    // start is decided once from ACTION, which IsMember limits to start or stop.
                    return perTerminal([start = *what == "start"](TVlFaceDriver& d) {
                        return outcomeOf(d, start ? d.StartReadCardNo() : d.StopReadCardNo());
                    });
                };
            }};
}

// --- Callbacks ---

CliCommand callbackCommand()
{
    return {"callback", "set a callback address; KIND: identify, imgreg, heartbeat, event, cardreg, qrcode", [](CLI::App& sub) -> Planner {
                auto kind = value<std::string>(), server = value<std::string>();
                auto port = value<int>(0);
                auto base64 = value<bool>(false);
                sub.add_option("KIND", *kind, "which callback")
                    ->required()
                    ->check(CLI::IsMember({"identify", "imgreg", "heartbeat", "event", "cardreg", "qrcode"}));
                sub.add_option("--server", *server, "address the terminal calls (none: switch the callback off)");
                // The range refuses an explicit 0, so a 0 left in *port can only mean --port was
                // not given.
                sub.add_option("--port", *port, "port the terminal calls (default 8091, 8095 for qrcode)")->check(CLI::Range(1, 65535));
                sub.add_flag("--base64", *base64, "send pictures in base64 (identify, imgreg)");
                return [=](const CliGlobal&) {
                    const QString s = q(*server);
                    // Example: "callback qrcode" without --port gives 8095, any other KIND without
                    // --port gives 8091, and an explicit --port always wins.
                    const quint16 p = quint16(*port != 0 ? *port : (*kind == "qrcode" ? 8095 : 8091));
                    const bool b = *base64;
                    // One client call is chosen by KIND; IsMember limits KIND to the six names, so
                    // the final else is qrcode. --base64 reaches only the identify and imgreg
                    // calls, and an empty --server goes out as an empty string.
                    std::function<bool(TVlFaceDriver&)> op;
                    if (*kind == "identify")
                        op = [=](TVlFaceDriver& d) { return d.SetIdentifyCallBack(s, b, p); };
                    else if (*kind == "imgreg")
                        op = [=](TVlFaceDriver& d) { return d.SetImgRegCallBack(s, b, p); };
                    else if (*kind == "heartbeat")
                        op = [=](TVlFaceDriver& d) { return d.SetDeviceHeartBeat(s, p); };
                    else if (*kind == "event")
                        op = [=](TVlFaceDriver& d) { return d.SetEventCallBack(s, p); };
                    else if (*kind == "cardreg")
                        op = [=](TVlFaceDriver& d) { return d.SetCardRegCallBack(s, p); };
                    else
                        op = [=](TVlFaceDriver& d) { return d.SetQRCodeCallback(s, p); };
                    // The chosen call is wrapped as simple wraps its calls: its Boolean becomes
                    // the outcome.
                    return perTerminal([op](TVlFaceDriver& d) { return outcomeOf(d, op(d)); });
                };
            }};
}

CliCommand callbacksCommand()
{
    return {"callbacks", "the terminal's callback settings", [](CLI::App&) -> Planner {
                return [](const CliGlobal&) {
                    return perTerminal([](TVlFaceDriver& d) {
                        // The settings are passed on as the terminal sends them, without being
                        // parsed here.
                        QString data;
                        const bool ok = d.GetCallBack(data);
                        return outcomeOf(d, ok, data, true);
                    });
                };
            }};
}

// --- Persons and faces ---

CliCommand personCreateCommand()
{
    return {"person-create", "create a person (a random id unless --id)", [](CLI::App& sub) -> Planner {
                auto name = value<std::string>(), id = value<std::string>();
                sub.add_option("NAME", *name, "the person's name")->required();
                sub.add_option("--id", *id, "the person's id");
                return [=](const CliGlobal&) {
                    // This lambda runs once per terminal, so without --id each terminal draws its
                    // own randomPersonId() and the same name gets a different id on each.
                    return perTerminal([n = q(*name), i = q(*id)](TVlFaceDriver& d) {
                        TAnsw_Person person;
                        person.SetName(n);
                        person.SetId(i.isEmpty() ? randomPersonId() : i);
                        d.SetLastPersonName(n);
                        const bool ok = d.PersonCreate(person);
                        // The result is the person record as it stands after PersonCreate,
                        // including the id used, written as JSON.
                        return outcomeOf(d, ok, person.AsJson(), true);
                    });
                };
            }};
}

CliCommand personFindCommand()
{
    return {"person-find", "find a person by id, or list everyone", [](CLI::App& sub) -> Planner {
                auto id = value<std::string>();
                sub.add_option("ID", *id, "person id (none: everyone)");
                return [id](const CliGlobal&) {
                    return perTerminal([i = q(*id)](TVlFaceDriver& d) {
                        std::unique_ptr<TAnsw_FindPerson_> persons;
                        const bool ok = d.PersonFind(i, persons);
                        // "[]" stays the result whenever the call fails, no answer object comes
                        // back, or the answer's JSON has no Items member.
                        QString list = QStringLiteral("[]");
                        if (ok && persons) {
                            // Parsing without exceptions turns malformed text into a discarded
                            // value, which is_object rejects, so that case also falls back to
                            // "[]".
                            const Json items = Json::parse(persons->AsJson().toStdString(), nullptr, false);
                            if (items.is_object() && items.contains("Items"))
                                list = QString::fromStdString(items["Items"].dump(-1, ' ', false, Json::error_handler_t::replace));
                        }
                        return outcomeOf(d, ok, list, true);
                    });
                };
            }};
}

CliCommand personDeleteCommand()
{
    return {"person-delete", "delete a person by id, or everyone", [](CLI::App& sub) -> Planner {
                auto id = value<std::string>();
                sub.add_option("ID", *id, "person id (none: everyone)");
                return [id](const CliGlobal&) {
                    // ID is optional; when it is left out an empty id is sent, which the option's
                    // help gives as everyone.
                    return perTerminal([i = q(*id)](TVlFaceDriver& d) { return outcomeOf(d, d.PersonDelete(i)); });
                };
            }};
}

CliCommand faceCommand()
{
    return {"face", "upload a face photo for a person", [](CLI::App& sub) -> Planner {
                auto id = value<std::string>(), file = value<std::string>();
                auto check = value<bool>(false), easy = value<bool>(false);
                sub.add_option("PERSON_ID", *id, "person id")->required();
                sub.add_option("FILE", *file, "photo file")->required();
                sub.add_flag("--check-photo", *check, "scale a large photo down before sending");
                sub.add_flag("--easy-way", *easy, "let the terminal take the photo with relaxed checks");
                return [=](const CliGlobal&) {
                    // The photo path is checked once, in the planner, so a missing file stops the
                    // command before any terminal.
                    return perTerminal([i = q(*id), path = existingFile(*file), c = *check, e = *easy](TVlFaceDriver& d) {
                        // The check setting lives on this terminal's driver, so it is set on each
                        // driver before FaceFromFile reads the photo.
                        d.SetCheckPhoto(c);
                        return outcomeOf(d, d.FaceFromFile(i, path, e));
                    });
                };
            }};
}

// Built like pictureCommand, except that op gets the PERSON_ID text instead of a file path.
CliCommand personIdCommand(std::string name, std::string description, bool (TVlFaceDriver::*op)(const QString&))
{
    return {std::move(name), std::move(description), [op](CLI::App& sub) -> Planner {
                auto id = value<std::string>();
                sub.add_option("PERSON_ID", *id, "person id")->required();
                return [id, op](const CliGlobal&) {
                    return perTerminal([i = q(*id), op](TVlFaceDriver& d) { return outcomeOf(d, (d.*op)(i)); });
                };
            }};
}

CliCommand compareCommand()
{
    return {"compare", "let the terminal compare two photos; prints the similarity in percent", [](CLI::App& sub) -> Planner {
                auto file1 = value<std::string>(), file2 = value<std::string>();
                sub.add_option("FILE1", *file1, "first photo")->required();
                sub.add_option("FILE2", *file2, "second photo")->required();
                return [=](const CliGlobal&) {
                    // Both files are checked in the planner, so a missing one stops the command
                    // before any terminal is asked.
                    return perTerminal([f1 = existingFile(*file1), f2 = existingFile(*file2)](TVlFaceDriver& d) {
                        qint64 percent = 0;
                        const bool ok = d.PhotoComparisonFromFile(f1, f2, percent);
                        // percent starts at 0 and is reported as a bare number whether or not the
                        // call succeeded.
                        return outcomeOf(d, ok, QString::number(percent), true);
                    });
                };
            }};
}

// --- Records ---

CliCommand recordsFindCommand()
{
    return {"records-find", "recognition records (one page of them) with page information", [](CLI::App& sub) -> Planner {
                auto person = value<std::string>(), from = value<std::string>(), to = value<std::string>();
                sub.add_option("--person", *person, "only this person's records");
                sub.add_option("--from", *from, "from \"YYYY-MM-DD HH:MM:SS\"");
                sub.add_option("--to", *to, "to \"YYYY-MM-DD HH:MM:SS\"");
                return [=](const CliGlobal&) {
                    // dateOption either returns a value or throws, so the optional always holds a
                    // value when dereferenced; both dates are parsed once here, before any
                    // terminal.
                    const QDateTime start = *dateOption(*from, "--from"), end = *dateOption(*to, "--to");
                    return perTerminal([p = q(*person), start, end](TVlFaceDriver& d) {
                        std::unique_ptr<TAnsw_FindRecords> logs;
                        const bool ok = d.FindRecords(p, start, end, logs);
                        // A failed call or a missing answer gives an empty string as the data.
                        return outcomeOf(d, ok, ok && logs ? logs->AsJson() : QString(), true);
                    });
                };
            }};
}

CliCommand recordsDeleteUnixCommand()
{
    return {"records-delete-unix", "delete records with times (ms since 1970) from START to END", [](CLI::App& sub) -> Planner {
                auto person = value<std::string>();
                auto start = value<qint64>(0), end = value<qint64>(0);
                sub.add_option("--person", *person, "only this person's records");
                sub.add_option("START", *start, "first time, milliseconds since 1970")->required();
                sub.add_option("END", *end, "last time, milliseconds since 1970")->required();
                return [=](const CliGlobal&) {
                    // START and END go out as given, in milliseconds, and the person as an empty
                    // string when --person is left out.
                    return perTerminal([p = q(*person), s = *start, e = *end](TVlFaceDriver& d) {
                        return outcomeOf(d, d.DeleteRecordsByUnixTime(p, s, e));
                    });
                };
            }};
}

CliCommand logProcessCommand()
{
    return {"log-process", "delete the records the terminal lists; prints its record total", [](CLI::App&) -> Planner {
                return [](const CliGlobal&) {
                    return perTerminal([](TVlFaceDriver& d) {
                        std::unique_ptr<TAnsw_FindRecords> logs;
                        // LogProcess returns the record total; a negative total or any error code
                        // left on the driver makes the outcome a failure, while the total is still
                        // printed.
                        const qint32 total = d.LogProcess(logs);
                        // The clean-up ignores a refused deletion; the code it left (cleared
                        // before each terminal) tells the user the records are still there.
                        return outcomeOf(d, total >= 0 && d.LastErrCode().isEmpty(), QString::number(total), true);
                    });
                };
            }};
}

}  // namespace

void addTerminalCommands(CliCommands& c)
{
    using D = TVlFaceDriver;
    // Uses the same deviceInfoOutcome as discover --info, with the global --json flag choosing the
    // form.
    c.push_back({"info", "device information: address, version, person and face counts (--json: every member)",
                 [](CLI::App&) -> Planner {
                     return [](const CliGlobal& global) {
                         return perTerminal([json = global.json](D& d) { return deviceInfoOutcome(d, json); });
                     };
                 }});
    // The device information text from GetDeviceInfoAsJson is passed on unparsed.
    c.push_back({"info-json", "device information as the terminal sends it", [](CLI::App&) -> Planner {
                     return [](const CliGlobal&) {
                         return perTerminal([](D& d) {
                             QString data;
                             const bool ok = d.GetDeviceInfoAsJson(data);
                             return outcomeOf(d, ok, data, true);
                         });
                     };
                 }});
    // simple suits calls that take no arguments: each lambda only picks the driver member to call.
    c.push_back(simple("restart", "restart the terminal", [](D& d) { return d.RestartDevice(); }));
    c.push_back(resetCommand());
    c.push_back(simple("set-time", "set the terminal's clock to this computer's", [](D& d) { return d.SetTime(); }));
    c.push_back(simple("set-timezone", "set the terminal's time zone to this computer's", [](D& d) { return d.DeviceSetTimeZone(); }));
    c.push_back(setNetCommand());
    c.push_back(setPasswordCommand());
    c.push_back(setFtpCommand());
    c.push_back(configGetCommand());
    c.push_back(configSetCommand());
    c.push_back(tempConfigSetCommand());
    c.push_back(maskCommand());
    c.push_back(hardwareCommand());
    c.push_back(screensaverCommand());
    c.push_back(modeIconCommand());
    // Both picture commands share pictureCommand; only the driver member pointer differs.
    c.push_back(pictureCommand("logo", "change the logo to the picture in FILE", &D::ChangeLogoFromFile));
    c.push_back(pictureCommand("screen-image", "change the screen-saver picture to FILE", &D::SetScreenImgFromFile));
    c.push_back(openDoorCommand());
    c.push_back(promptCommand());
    c.push_back(attendanceCommand());
    c.push_back(sendDataCommand());
    c.push_back(cardReadCommand());
    c.push_back(callbackCommand());
    c.push_back(callbacksCommand());
    c.push_back(personCreateCommand());
    c.push_back(personFindCommand());
    c.push_back(personDeleteCommand());
    c.push_back(faceCommand());
    // face-delete and take-img both take just a person id and differ only in the driver member
    // they call.
    c.push_back(personIdCommand("face-delete", "delete every face of a person", &D::FaceDeletePerson));
    c.push_back(personIdCommand("take-img", "let the terminal take a person's photo", &D::face_takeImg));
    c.push_back(compareCommand());
    c.push_back(recordsFindCommand());
    // records-delete takes no arguments, unlike records-delete-unix below, which limits the
    // deletion by time and person.
    c.push_back(simple("records-delete", "delete every recognition record", [](D& d) { return d.DeleteRecord(); }));
    c.push_back(recordsDeleteUnixCommand());
    c.push_back(logProcessCommand());
}
