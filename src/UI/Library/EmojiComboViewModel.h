#pragma once
#include "Data/EmojiItem.h"
#include "Data/LibraryStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pictokey {

class LanguageModel;
class Pasteboard;

// The combo section without widgets: the phrase, one generation at a time, the choices, saving
// under a keyword, the built-in examples, and the saved combos with their deletion. Its state
// starts afresh with every instance; an answer that arrives after it is gone changes nothing.
class EmojiComboViewModel : public QObject {
    Q_OBJECT

public:
    struct Environment {
        LibraryStore* library = nullptr;
        LanguageModel* model = nullptr;
        Pasteboard* pasteboard = nullptr;

        // The running program's library, language model and pasteboard.
        static Environment running();
    };

    struct Example {
        QString title; // also its lookup key
        QString keyword;
        QString value;
        bool operator==(const Example&) const = default;
    };
    static const QList<Example>& examples();

    // `trigger` is shown before keywords; `onSaved` shows a saved combo's item in the library.
    EmojiComboViewModel(Environment environment, QString trigger, std::function<void(const EmojiItem&)> onSaved,
                        QObject* parent = nullptr);
    ~EmojiComboViewModel() override;

    const QString& prompt() const { return prompt_; }
    void setPrompt(const QString& prompt);
    const QString& keyword() const { return keyword_; }
    void setKeyword(const QString& keyword);
    const QStringList& choices() const { return choices_; }
    const std::optional<QString>& selected() const { return selected_; }
    void select(const QString& combo);
    bool busy() const { return busy_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<EmojiCombo>& deleteCandidate() const { return deleteCandidate_; }
    const QString& trigger() const { return trigger_; }
    const QList<EmojiCombo>& savedCombos() const { return env_.library->savedCombos(); }

    // Whether this desktop has a language model to generate with, read when the section is built.
    bool generatorAvailable() const { return !unavailableNote_; }
    // The note under the phrase row: where the phrase goes, or, without a model, why nothing can be
    // generated (the examples stay).
    QString privacyNote() const;
    // Generating needs a model, none running, a phrase with text, and at most 120 characters as typed.
    bool canGenerate() const;
    bool canSave() const;
    QString generateTitle() const;
    // The trigger followed by the keyword in English, by the untranslated title otherwise.
    QString exampleCaption(const Example& example) const;
    QString exampleKeyword(const Example& example) const;
    QString deleteMessage() const;

    void generate();
    void save();
    void saveExample(const QString& keyword, const QString& value);
    void saveExample(const Example& example);
    void copyExample(const Example& example);
    void show(const EmojiCombo& combo);
    void requestDelete(const EmojiCombo& combo);
    void confirmDelete();
    void cancelDelete();

signals:
    void promptChanged();
    void keywordChanged();
    void choicesChanged(); // choices or the selection
    void busyChanged();
    void messageChanged();
    void deleteCandidateChanged();
    void savedCombosChanged();

private:
    // Saves a combo; true on success, otherwise the error is the message.
    bool add(const QString& keyword, const QString& value);
    void setMessage(const std::optional<QString>& message);
    void setBusy(bool busy);
    void setDeleteCandidate(const std::optional<EmojiCombo>& combo);

    Environment env_;
    QString trigger_;
    std::function<void(const EmojiItem&)> onSaved_;

    QString prompt_;
    QString keyword_;
    QStringList choices_;
    std::optional<QString> selected_;
    bool busy_ = false;
    std::optional<QString> message_;
    std::optional<EmojiCombo> deleteCandidate_;
    std::optional<QString> unavailableNote_; // the refusal's key when there is no model
};

} // namespace pictokey
