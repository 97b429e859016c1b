// A Wayland client that owns the clipboard and feeds every reader one byte at a time must cost
// Lumra that one copy: the popup still opens at once and the next copy is stored. Lumra and the
// source each run as processes of their own, under a headless Sway.
#include "HostileOwners.h"
#include "StoredTexts.h"
#include "TempDataDir.h"
#include "WlClipboard.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace {

using namespace lumra::test;

// Whether Sway shows a window titled "Lumra".
bool popupShown()
{
    QProcess swaymsg;
    swaymsg.start("swaymsg", {"-r", "-t", "get_tree"});
    if (!swaymsg.waitForFinished(5000))
        return false;
    bool found = false;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.contains("pid") && node.value("name").toString() == "Lumra")
            found = true;
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue& child : node.value(children).toArray())
                walk(child.toObject());
        }
    };
    walk(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object());
    return found;
}

class HostileSourceWaylandTest : public DataDirTest { };

TEST_F(HostileSourceWaylandTest, ATricklingSourceHoldsNeitherThePopupNorTheNextCopy)
{
    if (!RunningLumra::available())
        GTEST_SKIP() << "LUMRA_APP does not name the lumra program";
    dataDir.skipOnboarding();
    RunningLumra lumra;
    ASSERT_TRUE(lumra.start()) << lumra.output().toStdString();
    ASSERT_TRUE(lumra.output().contains("clipboard through")) << lumra.output().toStdString();
    // Lumra has settled once it stored a copy: what it holds for its work is in the baseline.
    ASSERT_TRUE(wlCopy("before the trickling source"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedTexts(dataDir.supportFolder()).contains("before the trickling source"); }, 20000))
        << lumra.output().toStdString();
    const qint64 before = lumra.residentBytes();

    std::optional<HostileProgram> source;
    const auto sourceCopies = [&] {
        source.reset();
        source.emplace();
        return source->start(QStringLiteral(LUMRA_TRICKLING_WAYLAND_SOURCE), {})
            && source->waitForOutput("ASKED", 20000); // Lumra is reading the offer
    };
    ASSERT_TRUE(sourceCopies()) << lumra.output().toStdString();

    expectHostileOwnerHoldsNothing(lumra, dataDir.supportFolder(), before, popupShown,
                                   [](const QByteArray& text) { return wlCopy(text); },
                                   [&] { return source->said("SENT"); }, sourceCopies);
    // The owner's one byte every 400 ms ends the read at the whole copy's deadline, or, when a busy
    // machine stretches one pause past the per-piece limit, at that limit: either way the log
    // says the owner did not hand the copy over, once that read has ended.
    const auto ownerNamed = [&] {
        const QString output = lumra.output();
        return output.contains("Copy not recorded: its owner took more than 2 s")
            || output.contains("Clipboard owner gave none of: text/plain");
    };
    EXPECT_TRUE(QTest::qWaitFor(ownerNamed, 10000)) << lumra.output().toStdString();
}

} // namespace
