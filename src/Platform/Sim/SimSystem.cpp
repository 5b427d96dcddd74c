#include "Platform/Sim/SimSystem.h"

#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"

namespace pictokey {

namespace {

// Characters of the conventional function keys (what a real key event carries).
std::optional<QString> functionKeyText(int64_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Return: return QStringLiteral("\r");
    case KeyCode::KeypadEnter: return QString(QChar(0x03));
    case KeyCode::Tab: return QStringLiteral("\t");
    case KeyCode::Escape: return QString(QChar(0x1B));
    case KeyCode::Delete: return QString(QChar(0x7F));
    case KeyCode::ForwardDelete: return QString(QChar(0xF728));
    case KeyCode::Home: return QString(QChar(0xF729));
    case KeyCode::End: return QString(QChar(0xF72B));
    case KeyCode::PageUp: return QString(QChar(0xF72C));
    case KeyCode::PageDown: return QString(QChar(0xF72D));
    case KeyCode::LeftArrow: return QString(QChar(0xF702));
    case KeyCode::RightArrow: return QString(QChar(0xF703));
    case KeyCode::DownArrow: return QString(QChar(0xF701));
    case KeyCode::UpArrow: return QString(QChar(0xF700));
    default: break;
    }
    if (keyCode >= KeyCode::RightCommand && keyCode <= KeyCode::Function)
        return QString(); // modifier keys type nothing
    return std::nullopt;
}

} // namespace

SimSystem::SimSystem(SimDesktop& desktop) : desktop_(desktop)
{
    Layout us;
    for (int64_t code = 0; code < 128; ++code) {
        auto plain = UsKeyboardLayout::character(code, false);
        auto shifted = UsKeyboardLayout::character(code, true);
        if (plain && shifted && *plain != u'\r')
            us.keys.insert(code, {*plain, *shifted});
    }
    layouts_.insert(usLayout, us);
    layouts_.insert(abcLayout, us);

    // Dvorak: the same positions, other characters.
    Layout dvorak = us;
    const std::pair<int64_t, const char*> moved[] = {
        {KeyCode::Minus, "[{"},       {KeyCode::Equal, "]}"},
        {KeyCode::Q, "'\""},          {KeyCode::W, ",<"},
        {KeyCode::E, ".>"},           {KeyCode::R, "pP"},
        {KeyCode::T, "yY"},           {KeyCode::Y, "fF"},
        {KeyCode::U, "gG"},           {KeyCode::I, "cC"},
        {KeyCode::O, "rR"},           {KeyCode::P, "lL"},
        {KeyCode::LeftBracket, "/?"}, {KeyCode::RightBracket, "=+"},
        {KeyCode::A, "aA"},           {KeyCode::S, "oO"},
        {KeyCode::D, "eE"},           {KeyCode::F, "uU"},
        {KeyCode::G, "iI"},           {KeyCode::H, "dD"},
        {KeyCode::J, "hH"},           {KeyCode::K, "tT"},
        {KeyCode::L, "nN"},           {KeyCode::Semicolon, "sS"},
        {KeyCode::Quote, "-_"},       {KeyCode::Z, ";:"},
        {KeyCode::X, "qQ"},           {KeyCode::C, "jJ"},
        {KeyCode::V, "kK"},           {KeyCode::B, "xX"},
        {KeyCode::N, "bB"},           {KeyCode::M, "mM"},
        {KeyCode::Comma, "wW"},       {KeyCode::Period, "vV"},
        {KeyCode::Slash, "zZ"},
    };
    for (const auto& [code, chars] : moved)
        dvorak.keys.insert(code, {QChar(chars[0]), QChar(chars[1])});
    layouts_.insert(dvorakLayout, dvorak);

    // German: Y and Z swapped, ":" on Shift and the period key, umlauts on the US punctuation keys.
    Layout german = us;
    const std::pair<int64_t, const char16_t*> germanKeys[] = {
        {KeyCode::Z, u"yY"},
        {KeyCode::Y, u"zZ"},
        {KeyCode::Digit2, u"2\""},
        {KeyCode::Digit3, u"3§"},
        {KeyCode::Digit6, u"6&"},
        {KeyCode::Digit7, u"7/"},
        {KeyCode::Digit8, u"8("},
        {KeyCode::Digit9, u"9)"},
        {KeyCode::Digit0, u"0="},
        {KeyCode::Minus, u"ß?"},
        {KeyCode::Equal, u"´`"},
        {KeyCode::LeftBracket, u"üÜ"},
        {KeyCode::RightBracket, u"+*"},
        {KeyCode::Semicolon, u"öÖ"},
        {KeyCode::Quote, u"äÄ"},
        {KeyCode::Backslash, u"#'"},
        {KeyCode::Comma, u",;"},
        {KeyCode::Period, u".:"},
        {KeyCode::Slash, u"-_"},
        {KeyCode::Grave, u"^°"},
    };
    for (const auto& [code, chars] : germanKeys)
        german.keys.insert(code, {QChar(chars[0]), QChar(chars[1])});
    layouts_.insert(germanLayout, german);

    // JIS: ":" is a plain key, right of the semicolon key.
    Layout jis = us;
    const std::pair<int64_t, const char16_t*> jisKeys[] = {
        {KeyCode::Digit2, u"2\""},   {KeyCode::Digit6, u"6&"},      {KeyCode::Digit7, u"7'"},
        {KeyCode::Digit8, u"8("},    {KeyCode::Digit9, u"9)"},      {KeyCode::Minus, u"-="},
        {KeyCode::Equal, u"^~"},     {KeyCode::LeftBracket, u"@`"}, {KeyCode::RightBracket, u"[{"},
        {KeyCode::Semicolon, u";+"}, {KeyCode::Quote, u":*"},       {KeyCode::Backslash, u"]}"},
    };
    for (const auto& [code, chars] : jisKeys)
        jis.keys.insert(code, {QChar(chars[0]), QChar(chars[1])});
    layouts_.insert(jisLayout, jis);

    addInputSource({{usLayout, InputSourceType::KeyboardLayout, QStringLiteral("U.S."), true}, usLayout, false, false});
    addInputSource(
        {{abcLayout, InputSourceType::KeyboardLayout, QStringLiteral("ABC"), true}, abcLayout, false, false});
    addInputSource(
        {{dvorakLayout, InputSourceType::KeyboardLayout, QStringLiteral("Dvorak"), true}, dvorakLayout, false, false});
    addInputSource(
        {{germanLayout, InputSourceType::KeyboardLayout, QStringLiteral("German"), true}, germanLayout, false, false});
    addInputSource(
        {{jisLayout, InputSourceType::KeyboardLayout, QStringLiteral("Japanese"), true}, jisLayout, false, false});
    addInputSource(
        {{zhuyinMethod, InputSourceType::KeyboardInputMode, QStringLiteral("Zhuyin"), false}, usLayout, true, true});
    addInputSource({{zingIMEMethod, InputSourceType::KeyboardInputMethodWithoutModes, QStringLiteral("ZingIME"), false},
                    usLayout,
                    true,
                    true});

    const Rect frame(0, 0, 1440, 900);
    screens_.append(Screen{QStringLiteral("Built-in Display"), frame, Rect(0, 0, 1440, 875), 2.0});
}

SimSystem::~SimSystem() = default;

// Workspace

std::optional<RunningApplication> SimSystem::frontmostApplication()
{
    if (SimApplication* app = desktop_.frontmostApplication())
        return app->record();
    return std::nullopt;
}

std::optional<RunningApplication> SimSystem::runningApplication(int32_t pid)
{
    if (SimApplication* app = desktop_.application(pid))
        return app->record();
    return std::nullopt;
}

QList<RunningApplication> SimSystem::runningApplications(const QString& bundleIdentifier)
{
    QList<RunningApplication> result;
    for (SimApplication* app : desktop_.applications()) {
        if (app->bundleIdentifier() == bundleIdentifier)
            result.append(app->record());
    }
    return result;
}

QList<RunningApplication> SimSystem::runningApplications()
{
    QList<RunningApplication> result;
    for (SimApplication* app : desktop_.applications())
        result.append(app->record());
    return result;
}

bool SimSystem::activate(int32_t pid, bool)
{
    if (!desktop_.application(pid))
        return false;
    desktop_.activate(pid);
    return true;
}

bool SimSystem::terminate(int32_t pid)
{
    terminations_.append(pid);
    if (!desktop_.application(pid) || pid == SimDesktop::ownPid)
        return false;
    desktop_.quitApplication(pid);
    return true;
}

bool SimSystem::openURL(const QUrl& url)
{
    openedURLs_.append(url);
    return url.isValid();
}

bool SimSystem::revealFile(const QString& path)
{
    if (!revealsFiles_)
        return false;
    revealedFiles_.append(path);
    return true;
}

std::optional<QIcon> SimSystem::applicationIcon(const QString& bundleIdentifier)
{
    const auto it = icons_.constFind(bundleIdentifier);
    if (it == icons_.constEnd() || it->isNull())
        return std::nullopt;
    return *it;
}

int32_t SimSystem::ownPid() const
{
    return SimDesktop::ownPid;
}

ObserverToken SimSystem::addObserver(WorkspaceNotification notification, Observer observer)
{
    return observers_.add(notification, std::move(observer));
}

void SimSystem::notify(WorkspaceNotification notification, const std::optional<RunningApplication>& application)
{
    observers_.deliver(desktop_.queue(), notification, application);
}

int SimSystem::observerCount(WorkspaceNotification notification) const
{
    return observers_.count(notification);
}

// InputSources

void SimSystem::addInputSource(const SimInputSourceConfig& config)
{
    for (auto& existing : sources_) {
        if (existing.source.identifier == config.source.identifier) {
            existing = config;
            return;
        }
    }
    sources_.append(config);
}

bool SimSystem::selectInputSource(const QString& identifier)
{
    for (const auto& config : sources_) {
        if (config.source.identifier == identifier) {
            if (current_ != identifier) {
                current_ = identifier;
                notify(WorkspaceNotification::InputSourceChanged);
            }
            return true;
        }
    }
    return false;
}

SimInputSourceConfig SimSystem::currentSourceConfig() const
{
    for (const auto& config : sources_) {
        if (config.source.identifier == current_)
            return config;
    }
    return sources_.first();
}

std::optional<InputSource> SimSystem::currentKeyboardInputSource()
{
    return currentSourceConfig().source;
}

std::optional<InputSource> SimSystem::currentASCIICapableKeyboardLayout()
{
    const SimInputSourceConfig current = currentSourceConfig();
    if (current.source.isKeyboardLayout())
        return current.source;
    for (const auto& config : sources_) {
        if (config.source.identifier == current.layoutIdentifier)
            return config.source;
    }
    return std::nullopt;
}

const SimSystem::Layout* SimSystem::layout(const QString& identifier) const
{
    for (const auto& config : sources_) {
        if (config.source.identifier == identifier) {
            auto it = layouts_.constFind(config.layoutIdentifier);
            return it == layouts_.constEnd() ? nullptr : &*it;
        }
    }
    return nullptr;
}

std::optional<QString> SimSystem::translateKey(uint16_t keyCode, uint32_t modifierKeyState,
                                               const std::optional<InputSource>& source)
{
    std::optional<InputSource> chosen = source ? source : currentASCIICapableKeyboardLayout();
    if (!chosen)
        return std::nullopt;
    const Layout* keys = layout(chosen->identifier);
    if (!keys)
        return std::nullopt;
    if (modifierKeyState & ModifierKeyState::Option)
        return std::nullopt; // the simulated layouts have no Option layer
    if (auto special = functionKeyText(keyCode))
        return *special;
    auto it = keys->keys.constFind(keyCode);
    if (it == keys->keys.constEnd())
        return QString();
    QChar c = (modifierKeyState & ModifierKeyState::Shift) ? it->second : it->first;
    if ((modifierKeyState & ModifierKeyState::AlphaLock) && c.isLetter())
        c = c.toUpper();
    if ((modifierKeyState & ModifierKeyState::Control) && !(modifierKeyState & ModifierKeyState::Command)
        && it->first.isLetter())
        return QString(QChar(char16_t(it->first.toLower().unicode() - u'a' + 1)));
    return QString(c);
}

QString SimSystem::layoutText(int64_t keyCode, EventFlags flags) const
{
    if (auto special = functionKeyText(keyCode))
        return *special;
    const SimInputSourceConfig current = currentSourceConfig();
    auto it = layouts_.constFind(current.layoutIdentifier);
    if (it == layouts_.constEnd())
        return QString();
    auto key = it->keys.constFind(keyCode);
    if (key == it->keys.constEnd())
        return QString();
    const bool command = flags & EventFlag::Command;
    if ((flags & EventFlag::Control) && !command) {
        if (key->first.isLetter())
            return QString(QChar(char16_t(key->first.toLower().unicode() - u'a' + 1)));
        return QString();
    }
    if ((flags & EventFlag::Option) && !command)
        return QString();
    QChar c = (flags & EventFlag::Shift) ? key->second : key->first;
    if ((flags & EventFlag::AlphaShift) && c.isLetter())
        c = c.toUpper();
    return QString(c);
}

std::optional<UsKeyboardLayout::Key> SimSystem::keyFor(QChar character) const
{
    if (character == u'\n' || character == u'\r')
        return UsKeyboardLayout::Key{KeyCode::Return, false};
    const SimInputSourceConfig current = currentSourceConfig();
    auto it = layouts_.constFind(current.layoutIdentifier);
    if (it == layouts_.constEnd())
        return std::nullopt;
    for (auto key = it->keys.constBegin(); key != it->keys.constEnd(); ++key) {
        if (key->first == character)
            return UsKeyboardLayout::Key{uint16_t(key.key()), false};
    }
    for (auto key = it->keys.constBegin(); key != it->keys.constEnd(); ++key) {
        if (key->second == character)
            return UsKeyboardLayout::Key{uint16_t(key.key()), true};
    }
    return std::nullopt;
}

bool SimSystem::isSecureEventInputEnabled()
{
    return desktop_.isSecureEventInputOn();
}

std::optional<QList<WindowInfo>> SimSystem::onScreenWindows()
{
    return windows_;
}

// Screens

std::optional<Screen> SimSystem::mainScreen()
{
    if (screens_.isEmpty())
        return std::nullopt;
    if (mainScreen_ >= 0 && mainScreen_ < screens_.size())
        return screens_[mainScreen_];
    return screens_.first();
}

double SimSystem::primaryScreenHeight() const
{
    for (const auto& screen : screens_) {
        if (screen.frame.origin == Point{0, 0})
            return screen.frame.maxY();
    }
    return screens_.isEmpty() ? 0 : screens_.first().frame.maxY();
}

} // namespace pictokey
