/*
 * Tests how IPCMessage and WireCodec map between JSON and records. A table of JSON texts is each
 * either refused or decoded and checked field by field. Full messages are round-tripped through
 * encode and decode, and encode is checked for what it leaves out. The last tests rest on a
 * contract written once as JSON text: fullMessage() and everyKey must hold the same values, and
 * requiredKeys must list every path that has to be present. withValue and leaves walk that
 * contract by dotted path, replacing or dropping one leaf at a time to see whether decode still
 * accepts it.
 */
#include "link/IpcMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace {

// Wraps `args` JSON text into an otherwise valid envelope.
QByteArray withArgs(const char* args)
{
    // `args` is raw JSON inserted as the value, so it may be any JSON at all, including a string
    // such as "x". The trailing '}' closes the envelope.
    return QByteArray(R"({"version":"1","request_id":"r","type":"request","command":"c","args":)") + args + '}';
}

// Each case is either refused, when `check` is null, or decoded and handed to `check`.
struct DecodeCase {
    const char* name;
    QByteArray json;
    // Null when the bytes must be refused; otherwise checks the decoded message.
    std::function<void(const IPCMessage&)> check;
};

// Printing only the name keeps long JSON out of googletest's parameter output.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class IpcMessageDecode : public testing::TestWithParam<DecodeCase> { };

TEST_P(IpcMessageDecode, DecodesOrRefuses)
{
    const DecodeCase& c = GetParam();
    const std::optional<IPCMessage> message = IPCMessage::decode(c.json);
    if (!c.check) {
        // The bytes are streamed through constData, which relies on QByteArray's terminating NUL.
        // For the "empty" case this prints nothing.
        EXPECT_FALSE(message.has_value()) << c.json.constData();
        return;
    }
    ASSERT_TRUE(message.has_value()) << c.json.constData();
    c.check(*message);
}

// Among the refusals, "missing command (a reply too)" shows that command is required even for a
// response. "version not checked" shows that any version string is taken.
const DecodeCase decodeCases[] = {
    // The envelope itself.
    {"minimal", R"({"version":"1","request_id":"r1","type":"request","command":"ping"})",
        [](const IPCMessage& m) {
            EXPECT_EQ(m.version, "1");
            EXPECT_EQ(m.request_id, "r1");
            EXPECT_EQ(m.type, "request");
            EXPECT_EQ(m.command, "ping");
            // The minimal envelope sets none of the four optional parts.
            EXPECT_FALSE(m.source || m.args || m.result || m.error);
        }},
    {"version not checked", R"({"version":"7","request_id":"r","type":"t","command":"c"})",
        [](const IPCMessage& m) { EXPECT_EQ(m.version, "7"); }},
    {"missing version", R"({"request_id":"r","type":"t","command":"c"})", nullptr},
    {"missing request_id", R"({"version":"1","type":"t","command":"c"})", nullptr},
    {"missing type", R"({"version":"1","request_id":"r","command":"c"})", nullptr},
    {"missing command (a reply too)", R"({"version":"1","request_id":"r","type":"response","result":{}})", nullptr},
    {"required null", R"({"version":"1","request_id":null,"type":"t","command":"c"})", nullptr},
    {"command a number", R"({"version":"1","request_id":"r","type":"t","command":3})", nullptr},
    {"version a number", R"({"version":1,"request_id":"r","type":"t","command":"c"})", nullptr},
    {"source wrong type", R"({"version":"1","request_id":"r","type":"t","command":"c","source":true})", nullptr},
    {"optional null reads as absent",
        R"({"version":"1","request_id":"r","type":"t","command":"c","source":null,"args":null,"error":null})",
        [](const IPCMessage& m) { EXPECT_FALSE(m.source || m.args || m.error); }},
    {"unknown keys at every level",
        R"({"version":"1","request_id":"r","type":"t","command":"c","extra":[1,{}],
            "args":{"zzz":1,"session":{"tabId":1,"windowId":2,"more":"x"},"ui":{"type":"progress","k":null}},
            "error":{"message":"m","code":5}})",
        [](const IPCMessage& m) {
            // This is an ASSERT because the lines below dereference the optionals. Unknown keys
            // such as "more", "k", "code" and "extra" must not cause a refusal.
            ASSERT_TRUE(m.args && m.args->session && m.args->ui && m.error);
            EXPECT_EQ(m.args->session->tabId, 1);
            EXPECT_EQ(m.args->ui->type, "progress");
            EXPECT_EQ(m.error->message, "m");
        }},

    // `result` is a map of strings.
    {"result strings", R"({"version":"1","request_id":"r","type":"response","command":"c","result":{"a":"1","b":"true"}})",
        [](const IPCMessage& m) {
            ASSERT_TRUE(m.result);
            // Result values stay strings exactly as written, so "true" is not turned into a
            // boolean.
            EXPECT_EQ(*m.result, (QMap<QString, QString> {{"a", "1"}, {"b", "true"}}));
        }},
    {"result number value", R"({"version":"1","request_id":"r","type":"response","command":"c","result":{"a":1}})", nullptr},
    {"result boolean value", R"({"version":"1","request_id":"r","type":"response","command":"c","result":{"a":true}})", nullptr},
    {"result an array", R"({"version":"1","request_id":"r","type":"response","command":"c","result":["a"]})", nullptr},

    // `error`.
    {"error without message", R"({"version":"1","request_id":"r","type":"error","command":"c","error":{}})", nullptr},
    {"error a string", R"({"version":"1","request_id":"r","type":"error","command":"c","error":"boom"})", nullptr},

    // Integer fields.
    {"integer", withArgs(R"({"chunkIndex":3,"totalChunks":4})"),
        [](const IPCMessage& m) {
            EXPECT_EQ(m.args->chunkIndex, 3);
            EXPECT_EQ(m.args->totalChunks, 4);
        }},
    {"negative integer", withArgs(R"({"delta":-250})"), [](const IPCMessage& m) { EXPECT_EQ(m.args->delta, -250); }},
    {"largest integer", withArgs(R"({"tabId":9223372036854775807})"),
        [](const IPCMessage& m) { EXPECT_EQ(m.args->tabId, std::numeric_limits<qint64>::max()); }},
    {"integer above 2^53 kept exact", withArgs(R"({"windowId":9007199254740993})"),
        [](const IPCMessage& m) { EXPECT_EQ(m.args->windowId, 9007199254740993LL); }},
    {"integer as string", withArgs(R"({"chunkIndex":"3"})"), nullptr},
    {"integer with fraction", withArgs(R"({"chunkIndex":3.5})"), nullptr},
    {"integer too large", withArgs(R"({"chunkIndex":1e300})"), nullptr},
    {"integer as boolean", withArgs(R"({"windowX":true})"), nullptr},

    // The real number field takes any number.
    {"value integral", withArgs(R"({"value":120})"), [](const IPCMessage& m) { EXPECT_EQ(m.args->value, 120.0); }},
    {"value fractional", withArgs(R"({"value":-0.25})"), [](const IPCMessage& m) { EXPECT_EQ(m.args->value, -0.25); }},
    {"value as string", withArgs(R"({"value":"1"})"), nullptr},

    // Booleans are only true and false.
    {"boolean", withArgs(R"({"inContainer":false,"isBackground":true})"),
        [](const IPCMessage& m) {
            EXPECT_EQ(m.args->inContainer, false);
            EXPECT_EQ(m.args->isBackground, true);
        }},
    {"boolean as number", withArgs(R"({"isBackground":1})"), nullptr},
    {"boolean as string", withArgs(R"({"isBackground":"true"})"), nullptr},

    // Strings and the string list.
    {"string as number", withArgs(R"({"chunkBase64":12})"), nullptr},
    {"selectors", withArgs(R"({"selectors":["a",".b"]})"),
        [](const IPCMessage& m) { EXPECT_EQ(m.args->selectors, (QStringList {"a", ".b"})); }},
    {"selectors empty", withArgs(R"({"selectors":[]})"),
        [](const IPCMessage& m) { EXPECT_EQ(m.args->selectors, QStringList {}); }},
    {"selectors with a number", withArgs(R"({"selectors":["a",1]})"), nullptr},
    {"selectors a string", withArgs(R"({"selectors":"a"})"), nullptr},

    // Nested records fail the whole message.
    {"args not an object", withArgs(R"("x")"), nullptr},
    {"ui without type", withArgs(R"({"ui":{"message":"m"}})"), nullptr},
    {"ui current as string", withArgs(R"({"ui":{"type":"progress","current":"1"}})"), nullptr},
    {"session without tabId", withArgs(R"({"session":{"windowId":2}})"), nullptr},
    {"session tabId fractional", withArgs(R"({"session":{"tabId":1.5,"windowId":2}})"), nullptr},
    {"session status wrong type", withArgs(R"({"session":{"tabId":1,"windowId":2,"status":0}})"), nullptr},

    // Not a JSON object at all.
    {"empty", "", nullptr},
    {"not JSON", "hello", nullptr},
    {"truncated", R"({"version":"1")", nullptr},
    {"array", R"([{"version":"1","request_id":"r","type":"t","command":"c"}])", nullptr},
    {"string", R"("x")", nullptr},
    {"trailing garbage", R"({"version":"1","request_id":"r","type":"t","command":"c"} x)", nullptr},
};

// The same mapping as in the envelope tests turns each case name into a valid googletest name.
INSTANTIATE_TEST_SUITE_P(Cases, IpcMessageDecode, testing::ValuesIn(decodeCases),
    [](const testing::TestParamInfo<DecodeCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

IPCMessage fullMessage()
{
    // `version` is never assigned. The contract test compares this message with everyKey, whose
    // version is "1", so the default must be "1".
    IPCMessage m;
    m.request_id = "A1B2";
    m.source = "app";
    m.type = "response";
    m.command = "exportMarkdown";
    IPCArgs a;
    a.chunkBase64 = "aGVsbG8=";
    a.chunkIndex = 0;
    a.totalChunks = 2;
    a.filename = "note.md";
    a.destDir = "Inbox";
    a.htmlRequestId = "H";
    a.message = "m";
    a.url = "https://example.com/a";
    a.position = "top";
    a.value = 12.5;
    a.distancePx = 800;
    a.delayMs = 50;
    a.selector = "div.x";
    a.selectors = QStringList {"a", "b"};
    a.delta = -3;
    a.inContainer = true;
    a.windowX = 10;
    a.windowY = 20;
    a.token = "t";
    a.origin = "o";
    a.isBackground = false;
    a.tabId = 7;
    a.windowId = 8;
    a.chatTitle = "Title \"quoted\" ü";
    a.session = SessionContext {7, 8, QString("exporting")};
    UICommand ui;
    ui.type = "success";
    ui.message = "Done";
    ui.current = 3;
    ui.total = 4;
    ui.autoHideMs = 5000;
    ui.obsidianUrl = "obsidian://open?vault=V&file=F";
    ui.vaultName = "V";
    ui.filePath = "F.md";
    ui.showOpenButton = true;
    a.ui = ui;
    a.vaultName = "V";
    a.version = "0.10.0";
    m.args = a;
    // Result holds a single string entry, matching "result" in everyKey.
    m.result = QMap<QString, QString> {{"status", "success"}};
    m.error = IPCError {"none"};
    return m;
}

TEST(IpcMessageEncode, EveryFieldSurvivesARoundTrip)
{
    const IPCMessage m = fullMessage();
    // Every field set above must come back equal after one encode and decode.
    const std::optional<IPCMessage> back = IPCMessage::decode(m.encode());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
    // The object's size is its key count. 28 is the number of IPCArgs fields set above and 9 the
    // number of UICommand fields, so every set field must produce a key.
    EXPECT_EQ(WireCodec::write(*m.args).size(), 28);
    EXPECT_EQ(WireCodec::write(*m.args->ui).size(), 9);
}

TEST(IpcMessageEncode, AbsentOptionalsAreLeftOut)
{
    IPCMessage m;
    m.request_id = "r";
    m.type = "command";
    m.command = "capture_start";
    // The args are empty apart from ui and session, which hold only their required keys.
    m.args = IPCArgs {};
    UICommand ui;
    ui.type = "progress";
    m.args->ui = ui;
    m.args->session = SessionContext {1, 2, std::nullopt};

    const QByteArray bytes = m.encode();
    // Absent optionals are left out rather than written as null. The missing newline shows encode
    // writes a single line.
    EXPECT_FALSE(bytes.contains("null")) << bytes.constData();
    EXPECT_FALSE(bytes.contains('\n'));

    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    // QJsonObject::keys returns keys sorted, so these lists are alphabetical rather than in
    // encode's order. "version" is written although it was never set.
    EXPECT_EQ(object.keys(), (QStringList {"args", "command", "request_id", "type", "version"}));
    EXPECT_EQ(object.value("version").toString(), "1");
    const QJsonObject args = object.value("args").toObject();
    EXPECT_EQ(args.keys(), (QStringList {"session", "ui"}));
    EXPECT_EQ(args.value("ui").toObject().keys(), QStringList {"type"});
    EXPECT_EQ(args.value("session").toObject().keys(), (QStringList {"tabId", "windowId"}));
}

TEST(IpcMessageEncode, NumbersAndBooleansKeepTheirJsonTypes)
{
    IPCArgs a;
    a.chunkIndex = 9007199254740993LL; // not representable as a double
    a.value = 0.5;
    a.inContainer = false;
    const QByteArray text = QJsonDocument(WireCodec::write(a)).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(text.contains(R"("chunkIndex":9007199254740993)")) << text.constData();
    EXPECT_TRUE(text.contains(R"("value":0.5)"));
    EXPECT_TRUE(text.contains(R"("inContainer":false)"));
}

TEST(IpcMessageRecords, FromJsonRefusesNonObjects)
{
    // QJsonValue() is null. Each reader must refuse null, a number, a string and an array.
    for (const QJsonValue& v : {QJsonValue(), QJsonValue(1), QJsonValue("x"), QJsonValue(QJsonArray {})}) {
        EXPECT_FALSE(IPCMessage::fromJson(v));
        EXPECT_FALSE(WireCodec::read<IPCArgs>(v));
        EXPECT_FALSE(WireCodec::read<UICommand>(v));
        EXPECT_FALSE(WireCodec::read<SessionContext>(v));
        EXPECT_FALSE(WireCodec::read<IPCError>(v));
    }
    // An empty object is enough for IPCArgs, because none of its fields is required.
    EXPECT_TRUE(WireCodec::read<IPCArgs>(QJsonObject {}));
}

// The wire contract of every record, written out once as JSON text: each key with a value of
// its JSON type, the same values as fullMessage(). The checks below walk that text, so a key
// that is read under one name and written under another, or read with a looser or stricter type
// than its field has, shows here.
constexpr char everyKey[] = R"({
  "version": "1", "request_id": "A1B2", "source": "app", "type": "response", "command": "exportMarkdown",
  "args": {
    "chunkBase64": "aGVsbG8=", "chunkIndex": 0, "totalChunks": 2, "filename": "note.md", "destDir": "Inbox",
    "htmlRequestId": "H", "message": "m", "url": "https://example.com/a", "position": "top", "value": 12.5,
    "distancePx": 800, "delayMs": 50, "selector": "div.x", "selectors": ["a", "b"], "delta": -3,
    "inContainer": true, "windowX": 10, "windowY": 20, "token": "t", "origin": "o", "isBackground": false,
    "tabId": 7, "windowId": 8, "chatTitle": "Title \"quoted\" \u00fc",
    "session": {"tabId": 7, "windowId": 8, "status": "exporting"},
    "ui": {"type": "success", "message": "Done", "current": 3, "total": 4, "autoHideMs": 5000,
      "obsidianUrl": "obsidian://open?vault=V&file=F", "vaultName": "V", "filePath": "F.md", "showOpenButton": true},
    "vaultName": "V", "version": "0.10.0"
  },
  "result": {"status": "success"},
  "error": {"message": "none"}
})";

// The keys that must be present, by their path.
const QStringList requiredKeys {
    "version", "request_id", "type", "command", "args.session.tabId", "args.session.windowId", "args.ui.type",
    "error.message",
};

QJsonObject contract()
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(everyKey, &error);
    // A parse error is reported through EXPECT. The object returned is then empty, so the tests
    // that use it fail too.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

QByteArray text(const QJsonObject& object)
{
    // Compact output is used so that each probe decodes from one line of text.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The contract with the value at `path` replaced (or removed when `value` is undefined).
QJsonObject withValue(QJsonObject object, QStringView path, const QJsonValue& value)
{
    // The path is split at its first dot and the rest is handled recursively on a copy of the
    // sub-object. For "args.session.tabId", the first call takes "args", the next "session", and
    // the last sets "tabId". An absent intermediate reads as an empty object and is created.
    const qsizetype dot = path.indexOf(u'.');
    const QString key = (dot < 0 ? path : path.left(dot)).toString();
    if (dot >= 0) {
        object.insert(key, withValue(object.value(key).toObject(), path.mid(dot + 1), value));
    } else if (value.isUndefined()) {
        // QJsonValue::Undefined is the signal to drop the leaf instead of setting it.
        object.remove(key);
    } else {
        object.insert(key, value);
    }
    return object;
}

// Every leaf of the contract, by path, with its value. Objects are records, except `result`,
// whose entries are the leaves.
void leaves(const QJsonObject& object, const QString& prefix, const std::function<void(const QString&, const QJsonValue&)>& visit)
{
    // Arrays are leaves, not walked, so "args.selectors" is visited once as a whole list. Paths
    // look like "args.ui.type" or "result.status".
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString path = prefix + it.key();
        if (it.value().isObject()) {
            leaves(it.value().toObject(), path + u'.', visit);
        } else {
            visit(path, it.value());
        }
    }
}

enum class Kind { String, Integer, Number, Boolean, StringList };

Kind kindOf(const QJsonValue& value)
{
    if (value.isString()) {
        return Kind::String;
    }
    if (value.isBool()) {
        return Kind::Boolean;
    }
    if (value.isArray()) {
        return Kind::StringList;
    }
    const double n = value.toDouble();
    // An integer is told from a fraction by a round trip through qint64. For 12.5, qint64 gives 12
    // and 12 ≠ 12.5, so it is a Number; 800 comes back as 800, so it is an Integer.
    return n == double(qint64(n)) ? Kind::Integer : Kind::Number;
}

struct Probe {
    const char* name;
    QJsonValue value;
    // The kinds of field that take it.
    QList<Kind> takenBy;
};

const QList<Probe>& probes()
{
    // "an integer" fits both integer and number fields, while 1e300 fits only number fields
    // because integer fields refuse it. The last two probes fit no field, and every leaf must
    // refuse them.
    static const QList<Probe> all {
        {"a string", "s", {Kind::String}},
        {"an integer", 5, {Kind::Integer, Kind::Number}},
        {"a fraction", 5.5, {Kind::Number}},
        {"a number beyond 64 bits", 1e300, {Kind::Number}},
        {"a boolean", true, {Kind::Boolean}},
        {"an array of strings", QJsonArray {"s"}, {Kind::StringList}},
        {"an empty array", QJsonArray {}, {Kind::StringList}},
        {"an array holding a number", QJsonArray {"s", 1}, {}},
        {"an object", QJsonObject {{"s", "s"}}, {}},
    };
    return all;
}

TEST(IpcMessageRecords, EveryKeyDecodesIntoItsFieldAndIsWrittenBackUnderItsName)
{
    const QJsonObject wire = contract();
    // The check runs both ways: the contract decodes to fullMessage(), and fullMessage() writes
    // back exactly the contract.
    const std::optional<IPCMessage> decoded = IPCMessage::decode(text(wire));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, fullMessage());
    EXPECT_EQ(fullMessage().toJson(), wire);
}

TEST(IpcMessageRecords, EachKeyTakesOnlyItsOwnJsonType)
{
    const QJsonObject wire = contract();
    int checked = 0;
    // Each leaf is replaced in turn by every probe, then by null, then removed, and each time the
    // full message is decoded.
    leaves(wire, QString(), [&](const QString& path, const QJsonValue& value) {
        const Kind kind = kindOf(value);
        for (const Probe& probe : probes()) {
            // A probe must be accepted exactly when its kinds include the kind of the value the
            // contract holds at this path.
            const bool taken = probe.takenBy.contains(kind);
            const QByteArray bytes = text(withValue(wire, path, probe.value));
            EXPECT_EQ(IPCMessage::decode(bytes).has_value(), taken)
                << path.toStdString() << " given " << probe.name << ": " << bytes.constData();
            ++checked;
        }
        // A null optional reads as absent; a null map entry is not a string.
        const bool inMap = path.startsWith("result.");
        const bool required = requiredKeys.contains(path);
        // Null is accepted only for optional fields. A null result entry is refused because it is
        // not a string.
        EXPECT_EQ(IPCMessage::decode(text(withValue(wire, path, QJsonValue::Null))).has_value(), !required && !inMap)
            << path.toStdString() << " given null";
        // Map entries have no presence rule, so only fields are checked for being left out, and a
        // required one must be refused.
        if (!inMap) {
            EXPECT_EQ(IPCMessage::decode(text(withValue(wire, path, QJsonValue::Undefined))).has_value(), !required)
                << path.toStdString() << " left out";
        }
    });
    // This guards against a walk that visits no leaf, which would otherwise pass without checking
    // anything.
    EXPECT_GT(checked, 0);
}

TEST(IpcMessageRecords, ANestedRecordOfTheWrongTypeFailsTheWholeMessage)
{
    const QJsonObject wire = contract();
    // A string, a number, a boolean or an array in place of any record or of result must fail the
    // whole message, not just drop that part.
    for (const QString path : {"args", "args.session", "args.ui", "result", "error"}) {
        for (const QJsonValue& wrong : {QJsonValue("s"), QJsonValue(1), QJsonValue(true), QJsonValue(QJsonArray {})}) {
            EXPECT_FALSE(IPCMessage::decode(text(withValue(wire, path, wrong))))
                << path.toStdString() << " given " << text(QJsonObject {{"v", wrong}}).constData();
        }
    }
    // A record that asks for nothing takes an empty object; the others need their keys.
    EXPECT_TRUE(IPCMessage::decode(text(withValue(wire, u"args", QJsonObject {}))));
    // An empty result is an empty map and is accepted.
    EXPECT_TRUE(IPCMessage::decode(text(withValue(wire, u"result", QJsonObject {}))));
    // Session needs tabId and windowId, ui needs type, and error needs message, as requiredKeys
    // lists; an empty object lacks them and is refused.
    EXPECT_FALSE(IPCMessage::decode(text(withValue(wire, u"args.session", QJsonObject {}))));
    EXPECT_FALSE(IPCMessage::decode(text(withValue(wire, u"args.ui", QJsonObject {}))));
    EXPECT_FALSE(IPCMessage::decode(text(withValue(wire, u"error", QJsonObject {}))));
}

} // namespace
