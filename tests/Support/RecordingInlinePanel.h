// A candidate panel that only records what it was asked to do.
#pragma once

#include "App/Shell/InlinePanel.h"

#include <functional>
#include <memory>

namespace pictokey::testing {

class RecordingInlinePanel final : public InlinePanel {
public:
    struct Record {
        QList<Content> contents; // every setContent, in order
        QList<Point> moves;
        Size size;
        int fronts = 0;
        int outs = 0;
        bool visible = false;
        // The list's height; by default the panel's five rows.
        std::function<double(const Record&)> fittingHeight;
    };

    explicit RecordingInlinePanel(std::shared_ptr<Record> record) : record_(std::move(record)) { }
    void setContent(const Content& content) override { record_->contents.append(content); }
    double fittingHeight() const override
    {
        return record_->fittingHeight ? record_->fittingHeight(*record_) : 5 + 18 + 3 + 5 * 29 + 5;
    }
    void resize(Size size) override { record_->size = size; }
    void move(Point origin) override { record_->moves.append(origin); }
    void orderFrontRegardless() override
    {
        ++record_->fronts;
        record_->visible = true;
    }
    void orderOut() override
    {
        ++record_->outs;
        record_->visible = false;
    }
    bool isVisible() const override { return record_->visible; }

private:
    std::shared_ptr<Record> record_;
};

} // namespace pictokey::testing
