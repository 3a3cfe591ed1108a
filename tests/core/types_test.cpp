/*
 * Pins down equality, hashing, text forms and raw codes of the small value types in core/types.h.
 * Several of these types leave part of their content out of comparison on purpose, and the tests
 * state which part. The text forms are compared letter for letter, so changing one means changing
 * its expectation here. The tests share only a fixed UUID and a fake request whose description is
 * the text it was given.
 */
#include "core/types.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace vt {
namespace {

// The text lets a test tell one request from another and shows up in the description of the
// ConnectionId that holds it.
class FakeRequest final : public BluetoothRequest {
public:
    explicit FakeRequest(std::string t) : text(std::move(t)) {}
    std::string debugDescription() const override { return text; }
    std::string text;
};

// Parsed before any test runs and dereferenced unchecked, so the literal must remain a valid UUID.
const Uuid kPhone = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(ConnectionIdTest, BluetoothIdentityIgnoresRequestAndLegacyFlag) {
    // The two ids differ in request object, request text and legacy flag, and share only the UUID.
    const auto a = ConnectionId::bluetooth(kPhone, std::make_shared<FakeRequest>("req-1"), false);
    const auto b = ConnectionId::bluetooth(kPhone, std::make_shared<FakeRequest>("req-2"), true);
    EXPECT_EQ(a, b);
    // Equal keys must have equal hashes, or the lookup of b below could miss the entry stored
    // under a.
    EXPECT_EQ(std::hash<ConnectionId>{}(a), std::hash<ConnectionId>{}(b));
    std::unordered_map<ConnectionId, int> map{{a, 1}};
    EXPECT_EQ(map.at(b), 1);
    EXPECT_NE(a, ConnectionId::bluetooth(Uuid::random()));
}

TEST(ConnectionIdTest, NetworkNeverEqualsBluetooth) {
    EXPECT_EQ(ConnectionId::network(5), ConnectionId::network(5));
    EXPECT_NE(ConnectionId::network(5), ConnectionId::network(6));
    // A UUID of all zeros against connection number 0: different cases stay apart.
    EXPECT_NE(ConnectionId::network(0), ConnectionId::bluetooth(Uuid()));
}

TEST(ConnectionIdTest, TextForms) {
    EXPECT_EQ(ConnectionId::network(5).description(), "{ ConnectionId type Network: 5 }");
    // With only a UUID given, the request reads nil and the legacy flag false.
    EXPECT_EQ(ConnectionId::bluetooth(kPhone).description(),
              "{ ConnectionId type Bluetooth: E621E1F8-C36C-495A-93FC-0C247A3E6E5F; request: nil; isLegacy: false }");
    EXPECT_EQ(
        ConnectionId::bluetooth(kPhone, std::make_shared<FakeRequest>("<write 3>"), true).description(),
        "{ ConnectionId type Bluetooth: E621E1F8-C36C-495A-93FC-0C247A3E6E5F; request: <write 3>; isLegacy: true }");
}

TEST(ValueTypeTest, TextFormsOfTheSmallTypes) {
    EXPECT_EQ(describe(SocketConnectionCategory::data), "{ ConnectionCategory: Data }");
    EXPECT_EQ(describe(SocketConnectionCategory::slideImages), "{ ConnectionCategory: Slide Images }");
    EXPECT_EQ(describe(TransportType::bluetooth), "{ TransportType: Bluetooth }");
    EXPECT_EQ(describe(TransportType::network), "{ TransportType: Network }");
    EXPECT_EQ(describe(MenuBarIconType::normal), "{ MenuBarIconType: normal }");
    EXPECT_EQ(describe(MenuBarIconType::yellow), "{ MenuBarIconType: yellow }");
    EXPECT_EQ(describe(MenuBarIconType::red), "{ MenuBarIconType: red }");
    EXPECT_EQ(describe(MenuBarIconTypeOrigin::network), "{ MenuBarIconTypeOrigin: network }");
    EXPECT_EQ(describe(MenuBarIconTypeOrigin::bluetooth), "{ MenuBarIconTypeOrigin: bluetooth }");
    EXPECT_EQ(describe(MenuBarIconTypeOrigin::presenter), "{ MenuBarIconTypeOrigin: presenter }");
}

TEST(ValueTypeTest, RawCodes) {
    // The codes are tried at the edges: 1 is the last valid category, so 2 gives no value instead
    // of some default.
    EXPECT_EQ(socketConnectionCategoryFromRaw(1), SocketConnectionCategory::slideImages);
    EXPECT_EQ(socketConnectionCategoryFromRaw(2), std::nullopt);
    EXPECT_EQ(presentationStateFromRaw(3), PresentationState::googleSlides);
    EXPECT_EQ(presentationStateFromRaw(4), std::nullopt);
    EXPECT_EQ(presenterAppTypeFromRaw(2), PresenterAppType::googleSlides);
    EXPECT_EQ(presenterAppTypeFromRaw(-1), std::nullopt);
    EXPECT_EQ(presenterAppTypeFromRaw(3), std::nullopt);
    // Unlike the raw conversion, a setting always gives an application here: 7 is not a known code
    // and falls back to PowerPoint, while 1 is Keynote.
    EXPECT_EQ(presenterAppTypeFromSetting(7), PresenterAppType::powerPoint);
    EXPECT_EQ(presenterAppTypeFromSetting(1), PresenterAppType::keynote);
}

TEST(TransportStateTest, AnyTwoOtherStatesAreEqual) {
    // The text is detail for a reader and takes no part in equality, so a new text alone does not
    // count as a change of state.
    EXPECT_EQ(TransportState::other("a"), TransportState::other("b"));
    EXPECT_NE(TransportState::available(), TransportState::other("a"));
    EXPECT_NE(TransportState::poweredOff(), TransportState::permissionMissing());
}

TEST(PresenterFetchStateTest, EqualityLooksAtTheCaseAndTheApplicationOnly) {
    using S = PresenterFetchState;
    EXPECT_EQ(S::appNotInstalled(PresenterAppType::keynote), S::appNotInstalled(PresenterAppType::keynote));
    EXPECT_NE(S::appNotInstalled(PresenterAppType::keynote), S::appNotInstalled(PresenterAppType::powerPoint));
    // A filled dictionary equals an empty one: only the case is compared, as with the error texts
    // on the next line.
    EXPECT_EQ(S::otherDic({{"NSAppleScriptErrorNumber", "-1728"}}), S::otherDic({}));
    EXPECT_EQ(S::otherErr("x"), S::otherErr("y"));
    // Two cases without any content of their own must still differ.
    EXPECT_NE(S::available(), S::notCompilable());
    EXPECT_EQ(S::appNotInstalled(PresenterAppType::keynote).description(), "appNotInstalled(appType: keynote)");
}

TEST(PresentationStateInfoTest, EqualityComparesAllFieldsAndTextsCanonically) {
    const PresentationStateInfo base{PresentationState::playing, "Caf\xC3\xA9", 10, 3, "note"};
    // Here the accented letter is one code point, the bytes C3 A9. The variant below spells it as
    // a plain e followed by CC 81, so a comparison byte by byte would call the two names
    // different.
    auto decomposed = base;
    decomposed.name = "Cafe\xCC\x81";  // e + combining acute: canonically the same text
    EXPECT_EQ(base, decomposed);

    // Each variant starts as a copy of base with one field changed, so a failure points at that
    // field.
    auto otherIndex = base;
    otherIndex.currentSlideIndex = 4;
    EXPECT_NE(base, otherIndex);

    // A missing note and an empty one are different values, while two missing notes are equal.
    auto absentNote = base, alsoAbsent = base, emptyNote = base;
    absentNote.note = std::nullopt;
    alsoAbsent.note = std::nullopt;
    emptyNote.note = "";
    EXPECT_NE(absentNote, emptyNote);
    EXPECT_NE(absentNote, base);
    EXPECT_EQ(absentNote, alsoAbsent);

    auto otherStatus = base;
    otherStatus.status = PresentationState::opened;
    EXPECT_NE(base, otherStatus);
}

}  // namespace
}  // namespace vt
