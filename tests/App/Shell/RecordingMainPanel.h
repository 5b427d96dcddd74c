#pragma once
#include "App/Shell/PickerPanelController.h"

#include <QList>
#include <memory>

namespace pictokey::testing {

// A main panel that keeps what the host asked of it. The state lives in a record the test
// keeps, so it can be read after the host took the panel.
class RecordingMainPanel final : public MainPanelWindow {
public:
    struct Move {
        Rect frame;
        bool animated = false;
    };
    struct Record {
        MainPanelContent content;
        int contentChanges = 0;
        Level level = Level::Normal;
        bool resizable = true;
        Size minimumSize;
        Size contentSize;
        Size fitting{360, 240};
        double titleBar = 0;
        Point origin;
        QList<Move> moves;
        bool centred = false;
        bool visible = false;
        int activations = 0;
        int frontsWithoutActivation = 0;
        QList<PanelCommand> commands;
        MainPanelWindow* panel = nullptr;

        Rect frame() const { return Rect(origin, Size{contentSize.width, contentSize.height + titleBar}); }
        // The close button or Escape.
        void closeButton() const
        {
            if (panel && panel->onClosed)
                panel->onClosed();
        }
        template <typename T> T* shown() { return std::get_if<T>(&content); }
    };

    explicit RecordingMainPanel(std::shared_ptr<Record> record) : record_(std::move(record)) { record_->panel = this; }
    ~RecordingMainPanel() override { record_->panel = nullptr; }

    void setContent(MainPanelContent content) override
    {
        record_->content = std::move(content);
        ++record_->contentChanges;
    }
    void setLevel(Level level) override { record_->level = level; }
    void setResizable(bool resizable) override { record_->resizable = resizable; }
    void setMinimumContentSize(Size size) override { record_->minimumSize = size; }
    void setContentSize(Size size) override { record_->contentSize = size; }
    Size fittingContentSize() override { return record_->fitting; }
    Rect frame() override { return record_->frame(); }
    double titleBarHeight() override { return record_->titleBar; }
    void setFrameOrigin(Point origin) override
    {
        record_->origin = origin;
        record_->centred = false;
    }
    void setFrame(Rect frame, bool animate) override
    {
        record_->origin = frame.origin;
        record_->moves.append({frame, animate});
    }
    void center() override { record_->centred = true; }
    bool isVisible() override { return record_->visible; }
    void orderFront(bool activate) override
    {
        record_->visible = true;
        if (activate)
            ++record_->activations;
        else
            ++record_->frontsWithoutActivation;
    }
    void orderOut() override { record_->visible = false; }
    void setCommands(const QList<PanelCommand>& commands) override { record_->commands = commands; }

private:
    std::shared_ptr<Record> record_;
};

} // namespace pictokey::testing
