#pragma once
// Helpers for the tile tree tests: a pane that records its release, and a compact notation for trees:
//   a          a pane named "a"
//   T(a*,b)    a tab group; "*" marks its active child
//   H(..) V(..) G(..)  horizontal and vertical splits, grids

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tiles/tree.hpp"

namespace veltra::tiles::test {

struct TestPane {
    std::string name;
    std::shared_ptr<std::vector<std::string>> released;  // names of released panes, in order

    TestPane(std::string n, std::shared_ptr<std::vector<std::string>> log)
        : name(std::move(n)), released(std::move(log)) {}
    TestPane(TestPane&& o) noexcept : name(std::move(o.name)), released(std::move(o.released)) {}
    TestPane& operator=(TestPane&&) = delete;
    ~TestPane() {
        if (released) released->push_back(name);
    }
};

using TestTiles = Tiles<TestPane>;
using TestTree = Tree<TestPane>;

class Notation {
  public:
    explicit Notation(TestTiles& tiles, std::shared_ptr<std::vector<std::string>> log)
        : tiles_(tiles), log_(std::move(log)) {}

    TileId parse(const std::string& text) {
        text_ = text;
        pos_ = 0;
        bool active = false;
        TileId id = node(active);
        if (pos_ != text_.size()) throw std::runtime_error("trailing text in " + text_);
        return id;
    }

    // The names of panes by id, for finding tiles in a parsed tree.
    TileId pane(const std::string& name) const {
        for (TileId id : tiles_.pane_ids()) {
            if (tiles_.pane(id)->name == name) return id;
        }
        throw std::runtime_error("no pane " + name);
    }

  private:
    TileId node(bool& active) {
        std::string word;
        while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_])))
            word += text_[pos_++];
        TileId id;
        if (pos_ < text_.size() && text_[pos_] == '(') {
            ++pos_;
            std::vector<TileId> kids;
            std::optional<TileId> active_kid;
            while (pos_ < text_.size() && text_[pos_] != ')') {
                bool kid_active = false;
                kids.push_back(node(kid_active));
                if (kid_active) active_kid = kids.back();
                if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
            }
            ++pos_;
            if (word == "T")
                id = tiles_.insert_tab_tile(kids);
            else if (word == "H")
                id = tiles_.insert_horizontal_tile(kids);
            else if (word == "V")
                id = tiles_.insert_vertical_tile(kids);
            else if (word == "G")
                id = tiles_.insert_grid_tile(kids);
            else
                throw std::runtime_error("unknown container " + word);
            if (active_kid) tiles_.container(id)->set_active(*active_kid);
        } else {
            id = tiles_.insert_pane(TestPane(word, log_));
        }
        if (pos_ < text_.size() && text_[pos_] == '*') {
            active = true;
            ++pos_;
        }
        return id;
    }

    TestTiles& tiles_;
    std::shared_ptr<std::vector<std::string>> log_;
    std::string text_;
    std::size_t pos_ = 0;
};

inline std::string dump(const TestTiles& tiles, std::optional<TileId> id) {
    if (!id || !tiles.contains(*id)) return "";
    if (const TestPane* p = tiles.pane(*id)) return p->name;
    const Container* c = tiles.container(*id);
    static const char* letters[] = {"T", "H", "V", "G"};
    std::string out = letters[static_cast<int>(c->kind())];
    out += "(";
    for (std::size_t i = 0; i < c->children().size(); ++i) {
        if (i) out += ",";
        TileId kid = c->children()[i];
        out += tiles.contains(kid) ? dump(tiles, kid) : "?";
        if (c->is_tabs() && c->active() == kid) out += "*";
    }
    return out + ")";
}

inline std::string dump(const TestTree& tree) {
    return dump(tree.tiles, tree.root);
}

// The option set with every simplification on (what a tab area that must show every pane as a tab uses).
inline SimplificationOptions all_options() {
    SimplificationOptions o;
    o.all_panes_must_have_tabs = true;
    return o;
}

}  // namespace veltra::tiles::test
