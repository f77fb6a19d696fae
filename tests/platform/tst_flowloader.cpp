#include "flowloader.h"
#include "probemodule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_FlowLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesAFullFlow();
    void defaultsOfAnInjection();
    void badFiles_data();
    void badFiles();
    void missingFile();
    void checkAgainstKinds_data();
    void checkAgainstKinds();
    void lateObjectCheck();

private:
    static QString errorsText(const QList<FlowError> &errors)
    {
        QStringList lines;
        for (const FlowError &e : errors)
            lines << e.text();
        return lines.join(QLatin1Char('\n'));
    }
};

void tst_FlowLoader::parsesAFullFlow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("pics"));
    QFile picture(dir.filePath(QStringLiteral("pics/a.bin")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write(QByteArray("\x00\x01\x02", 3));
    picture.close();

    const QByteArray json = R"({
        "plugins": ["qzprobeplugin", "lib/libother.so"],
        "instances": [
            {"name": "a", "module": "ProbePlugin", "type": "Probe",
             "settings": {"gain": 2.5, "label": "left", "extra": 2}},
            {"name": "b", "module": "ProbeRemote", "type": "Probe"}
        ],
        "wires": [
            {"from": "a.out", "to": "b.in"},
            {"from": "b.out", "to": ["a.in", "a.enable_speed_control"]}
        ],
        "injections": [
            {"to": "a.blob", "files": ["pics/a.bin"], "everyMs": 20, "count": "forever",
             "delayMs": 5}
        ]
    })";
    Flow flow;
    QList<FlowError> errors;
    QVERIFY2(FlowLoader::parse(json, QStringLiteral("good.json"), dir.path(), flow, errors),
             qPrintable(errorsText(errors)));
    QVERIFY(errors.isEmpty());

    QCOMPARE(flow.plugins,
             QStringList({QStringLiteral("qzprobeplugin"), dir.filePath("lib/libother.so")}));
    QCOMPARE(flow.instances.size(), 2);
    const FlowInstance &a = flow.instances[0];
    QCOMPARE(a.name, QStringLiteral("a"));
    QCOMPARE(a.module, QStringLiteral("ProbePlugin"));
    QCOMPARE(a.type, QStringLiteral("Probe"));
    QCOMPARE(a.settings.size(), 3);
    QCOMPARE(a.settings[0].first, QStringLiteral("extra"));
    QCOMPARE(a.settings[1].second.toDouble(), 2.5);
    QCOMPARE(flow.instances[1].index, 1);

    QCOMPARE(flow.wires.size(), 2);
    QCOMPARE(flow.wires[0].from.text(), QStringLiteral("a.out"));
    QCOMPARE(flow.wires[0].to.size(), 1);
    QCOMPARE(flow.wires[0].toField(0), QStringLiteral("to"));
    QCOMPARE(flow.wires[1].to.size(), 2);
    // Everything after the first dot is the object's name.
    QCOMPARE(flow.wires[1].to[1].object, QStringLiteral("enable_speed_control"));
    QCOMPARE(flow.wires[1].toField(1), QStringLiteral("to[1]"));

    QCOMPARE(flow.injections.size(), 1);
    const FlowInjection &inj = flow.injections[0];
    QCOMPARE(inj.to.text(), QStringLiteral("a.blob"));
    QCOMPARE(inj.files, QList<QByteArray>{QByteArray("\x00\x01\x02", 3)});
    QCOMPARE(inj.count, int(FlowInjection::Forever));
    QCOMPARE(inj.everyMs, 20);
    QCOMPARE(inj.delayMs, 5);
}

void tst_FlowLoader::defaultsOfAnInjection()
{
    const QByteArray json = R"({"instances": [{"name": "a", "module": "M", "type": "T"}],
        "injections": [{"to": "a.in", "values": [1, true, "x"]}]})";
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(FlowLoader::parse(json, QStringLiteral("f.json"), QDir::tempPath(), flow, errors));
    QCOMPARE(flow.injections[0].everyMs, 100);
    QCOMPARE(flow.injections[0].delayMs, 0);
    // Once through the list unless told otherwise.
    QCOMPARE(flow.injections[0].count, 3);
    QCOMPARE(flow.injections[0].values.size(), 3);
}

void tst_FlowLoader::badFiles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    const QByteArray inst = R"("instances": [{"name": "a", "module": "M", "type": "T"},
                                             {"name": "b", "module": "M", "type": "T"}])";
    auto with = [&](const char *rest) -> QByteArray { return "{" + inst + "," + rest + "}"; };

    QTest::newRow("syntax") << QByteArray(R"({"instances": [)")
                            << "bad.json: not valid JSON at offset 15: unterminated array";
    QTest::newRow("not an object")
        << QByteArray("[]") << "bad.json: a flow file holds one JSON object";
    QTest::newRow("unknown top-level field")
        << QByteArray(R"({"instance": []})") << "bad.json: flow: instance: unknown field";
    QTest::newRow("instances not a list")
        << QByteArray(R"({"instances": {}})")
        << "bad.json: flow: instances: must be a list, not an object";
    QTest::newRow("instance not an object")
        << QByteArray(R"({"instances": ["a"]})")
        << "bad.json: instances[0]: must be an object, not a string";
    QTest::newRow("instance without type")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M"}]})")
        << "bad.json: instances[0]: type: missing";
    QTest::newRow("instance with an empty module")
        << QByteArray(R"({"instances": [{"name": "a", "module": "", "type": "T"}]})")
        << "bad.json: instances[0]: module: must not be empty";
    QTest::newRow("name with a dot")
        << QByteArray(R"({"instances": [{"name": "a.b", "module": "M", "type": "T"}]})")
        << "bad.json: instances[0]: name: \"a.b\" has a '.' in it";
    QTest::newRow("name used twice")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "T"},
                                         {"name": "a", "module": "N", "type": "T"}]})")
        << "bad.json: instances[1]: name: \"a\" is used twice";
    QTest::newRow("misspelt instance field")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "T",
                                         "setings": {}}]})")
        << "bad.json: instances[0]: setings: unknown field";
    QTest::newRow("settings not an object")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "T",
                                         "settings": [1]}]})")
        << "bad.json: instances[0]: settings: must be an object, not a list";
    QTest::newRow("setting value a list")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "T",
                                         "settings": {"gain": [1]}}]})")
        << "bad.json: instances[0]: settings.gain: must be true, false, a number or a string, "
           "not a list";
    QTest::newRow("wire without from")
        << with(R"("wires": [{"to": "b.in"}])") << "bad.json: wires[0]: from: missing";
    QTest::newRow("wire from without an object")
        << with(R"("wires": [{"from": "a", "to": "b.in"}])")
        << "bad.json: wires[0]: from: \"a\" is not \"instance.object\"";
    QTest::newRow("wire from a number")
        << with(R"("wires": [{"from": 3, "to": "b.in"}])")
        << "bad.json: wires[0]: from: must be \"instance.object\", not a number";
    QTest::newRow("wire to an unknown instance in a list")
        << with(R"("wires": [{"from": "a.out", "to": ["b.in", "c.in"]}])")
        << "bad.json: wires[0]: to[1]: unknown instance \"c\"";
    QTest::newRow("wire to an empty list") << with(R"("wires": [{"from": "a.out", "to": []}])")
                                           << "bad.json: wires[0]: to: is an empty list";
    QTest::newRow("misspelt wire field gives two errors")
        << with(R"("wires": [{"form": "a.out", "to": "b.in"}])")
        << "bad.json: wires[0]: form: unknown field\nbad.json: wires[0]: from: missing";
    QTest::newRow("wire to an instance that has its own error")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M"}],
                         "wires": [{"from": "a.out", "to": "a.in"}]})")
        << "bad.json: instances[0]: type: missing";
    QTest::newRow("injection with values and files")
        << with(R"("injections": [{"to": "a.in", "values": [1], "files": ["x"]}])")
        << "bad.json: injections[0]: files: give either values or files, not both";
    QTest::newRow("injection without values")
        << with(R"("injections": [{"to": "a.in"}])")
        << "bad.json: injections[0]: values: missing (give values or files)";
    QTest::newRow("injection with no values")
        << with(R"("injections": [{"to": "a.in", "values": []}])")
        << "bad.json: injections[0]: values: must be a non-empty list";
    QTest::newRow("injection value an object")
        << with(R"("injections": [{"to": "a.in", "values": [1, {}]}])")
        << "bad.json: injections[0]: values[1]: must be true, false, a number or a string, not "
           "an object";
    QTest::newRow("injection every 0 ms")
        << with(R"("injections": [{"to": "a.in", "values": [1], "everyMs": 0}])")
        << "bad.json: injections[0]: everyMs: must be a whole number of at least 1";
    QTest::newRow("injection delay negative")
        << with(R"("injections": [{"to": "a.in", "values": [1], "delayMs": -5}])")
        << "bad.json: injections[0]: delayMs: must be a whole number of at least 0";
    QTest::newRow("injection count a fraction")
        << with(R"("injections": [{"to": "a.in", "values": [1], "count": 2.5}])")
        << "bad.json: injections[0]: count: must be a whole number of at least 1";
    QTest::newRow("injection count a word")
        << with(R"("injections": [{"to": "a.in", "values": [1], "count": "always"}])")
        << "bad.json: injections[0]: count: must be a number of at least 1 or \"forever\"";
    QTest::newRow("injection to an unknown instance")
        << with(R"("injections": [{"to": "z.in", "values": [1]}])")
        << "bad.json: injections[0]: to: unknown instance \"z\"";
    QTest::newRow("injection of a missing file")
        << with(R"("injections": [{"to": "a.blob", "files": ["nope.png"]}])")
        << "bad.json: injections[0]: files[0]: cannot read \"nope.png\": No such file or "
           "directory";
    QTest::newRow("plug-in not a name") << QByteArray(R"({"plugins": [""]})")
                                        << "bad.json: plugins[0]: must be a plug-in file or name";
}

void tst_FlowLoader::badFiles()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(!FlowLoader::parse(json, QStringLiteral("bad.json"), dir.path(), flow, errors));
    QCOMPARE(errorsText(errors), expected);
}

void tst_FlowLoader::missingFile()
{
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(!FlowLoader::load(QStringLiteral("/nonexistent/flow.json"), flow, errors));
    QCOMPARE(errorsText(errors), QStringLiteral("/nonexistent/flow.json: cannot read the flow "
                                                "file: No such file or directory"));
}

void tst_FlowLoader::checkAgainstKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("bad");

    auto flow = [](const char *settings, const char *rest) -> QByteArray {
        return QByteArray(R"({"instances": [{"name": "a", "module": "ProbePlugin", "type": "Probe",
                                             "settings": )") +
               settings + "}]" + rest + "}";
    };
    QTest::newRow("fits") << flow(R"({"gain": 2, "label": "x", "extra": true})",
                                  R"(, "wires": [{"from": "a.out", "to": ["a.in", "a.gain"]}])")
                          << QString() << QStringList();
    QTest::newRow("unknown type")
        << QByteArray(R"({"instances": [{"name": "a", "module": "ProbePlugin", "type": "Prob"}]})")
        << "bad.json: instances[0]: type: module \"ProbePlugin\" has no kind \"Prob\" (it has: "
           "Probe)"
        << QStringList{QStringLiteral("a")};
    QTest::newRow("another module's instance is not checked here")
        << QByteArray(R"({"instances": [{"name": "a", "module": "Other", "type": "Nope"}]})")
        << QString() << QStringList();
    QTest::newRow("wire from an input")
        << flow("{}", R"(, "wires": [{"from": "a.in", "to": "a.text"}])")
        << "bad.json: wires[0]: from: a.in is not an output" << QStringList();
    QTest::newRow("wire to an output")
        << flow("{}", R"(, "wires": [{"from": "a.out", "to": ["a.in", "a.echo"]}])")
        << "bad.json: wires[0]: to[1]: a.echo is an output, not an input or setting"
        << QStringList();
    QTest::newRow("setting on an output")
        << flow(R"({"out": 1})", "")
        << "bad.json: instances[0]: settings.out: \"out\" of \"Probe\" is an output, not a "
           "setting or input"
        << QStringList();
    QTest::newRow("setting of the wrong type")
        << flow(R"({"gain": "high"})", "")
        << "bad.json: instances[0]: settings.gain: a float needs true, false or a number"
        << QStringList();
    QTest::newRow("setting out of the int range")
        << flow(R"({"extra": 1e12})", "")
        << "bad.json: instances[0]: settings.extra: 1e+12 is out of the int range" << QStringList();
    QTest::newRow("string setting given a number")
        << flow(R"({"label": 4})", "")
        << "bad.json: instances[0]: settings.label: a string needs a JSON string" << QStringList();
    QTest::newRow("injection to an output")
        << flow("{}", R"(, "injections": [{"to": "a.out", "values": [1]}])")
        << "bad.json: injections[0]: to: a.out is an output, not an input or setting"
        << QStringList();
    // The instance may bind these later, as a chart adds inputs.
    QTest::newRow("objects the kind does not declare")
        << flow(R"({"name3": "x"})", R"(, "wires": [{"from": "a.extra2", "to": "a.value9"}])")
        << QString() << QStringList();
}

void tst_FlowLoader::checkAgainstKinds()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QFETCH(QStringList, bad);
    Flow flow;
    QList<FlowError> errors;
    QVERIFY2(FlowLoader::parse(json, QStringLiteral("bad.json"), QDir::tempPath(), flow, errors),
             qPrintable(errorsText(errors)));
    ProbeModule module(QStringLiteral("ProbePlugin"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("1"));
    QStringList badInstances;
    errors = FlowLoader::checkModule(flow, QStringLiteral("ProbePlugin"),
                                     PlatformProtocol::KindDesc::allOf(module), &badInstances);
    QCOMPARE(errorsText(errors), expected);
    QCOMPARE(badInstances, bad);
}

void tst_FlowLoader::lateObjectCheck()
{
    const QByteArray json = R"({"instances": [{"name": "a", "module": "M", "type": "T",
                                               "settings": {"name3": "x", "gain": 1}},
                                              {"name": "b", "module": "M", "type": "T"}],
        "wires": [{"from": "b.out", "to": ["a.in", "a.value3"]}, {"from": "a.extra0", "to": "b.in"}],
        "injections": [{"to": "a.value3", "values": [1]}, {"to": "b.nothing", "values": [1]}]})";
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(FlowLoader::parse(json, QStringLiteral("late.json"), QDir::tempPath(), flow, errors));
    const QStringList objects{QStringLiteral("in"), QStringLiteral("gain"), QStringLiteral("out")};
    QCOMPARE(errorsText(FlowLoader::checkObjects(flow, QStringLiteral("a"), objects)),
             QStringLiteral("late.json: instances[0]: settings.name3: instance \"a\" has no object "
                            "\"name3\"\n"
                            "late.json: wires[0]: to[1]: instance \"a\" has no object \"value3\"\n"
                            "late.json: wires[1]: from: instance \"a\" has no object \"extra0\"\n"
                            "late.json: injections[0]: to: instance \"a\" has no object "
                            "\"value3\""));
}

QTEST_GUILESS_MAIN(tst_FlowLoader)
#include "tst_flowloader.moc"
