// The library list's rows in display order, each with the text its name is
// compared by (converted once). The rows are kept in blocks of a few hundred,
// so that an insertion or a removal moves the rows of one block only: filling
// a list of tens of thousands of rows costs in proportion to their number,
// where one array would move half the list for each row.
#pragma once

#include <QString>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

template <class Row> class MediaListRowStore {
  public:
    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }

    const std::shared_ptr<Row> &at(size_t index) const {
        size_t block = _blockOf(&index);
        return _blocks[block].rows[index];
    }

    // The index of the first row whose key compares greater than the key
    // (case-sensitive, by UTF-16 code unit), or the size.
    size_t upperBound(const QString &key) const {
        // The first block whose last key is greater holds the place.
        const auto block = std::partition_point(_blocks.begin(), _blocks.end(), [&](const Block &b) {
            return !_greater(b.keys.back(), key);
        });
        size_t before = 0;
        for (auto b = _blocks.begin(); b != block; ++b) {
            before += b->rows.size();
        }
        if (block == _blocks.end()) {
            return before;
        }
        const auto at = std::upper_bound(block->keys.begin(), block->keys.end(), key,
                                         [](const QString &k, const QString &row) {
                                             return _greater(row, k);
                                         });
        return before + static_cast<size_t>(at - block->keys.begin());
    }

    void insert(size_t index, std::shared_ptr<Row> row, QString key) {
        if (_blocks.empty()) {
            _blocks.emplace_back();
        }
        size_t block = index == _count ? _blocks.size() - 1 : _blockOf(&index);
        if (index > _blocks[block].rows.size()) {
            index = _blocks[block].rows.size();
        }
        Block &b = _blocks[block];
        b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
        b.keys.insert(b.keys.begin() + static_cast<std::ptrdiff_t>(index), std::move(key));
        ++_count;
        if (b.rows.size() > 2 * kBlockRows) {
            Block second;
            const auto half = static_cast<std::ptrdiff_t>(kBlockRows);
            second.rows.assign(std::make_move_iterator(b.rows.begin() + half),
                               std::make_move_iterator(b.rows.end()));
            second.keys.assign(std::make_move_iterator(b.keys.begin() + half),
                               std::make_move_iterator(b.keys.end()));
            b.rows.resize(kBlockRows);
            b.keys.resize(kBlockRows);
            _blocks.insert(_blocks.begin() + static_cast<std::ptrdiff_t>(block) + 1,
                           std::move(second));
        }
    }

    void erase(size_t index) {
        const size_t block = _blockOf(&index);
        Block &b = _blocks[block];
        b.rows.erase(b.rows.begin() + static_cast<std::ptrdiff_t>(index));
        b.keys.erase(b.keys.begin() + static_cast<std::ptrdiff_t>(index));
        --_count;
        if (b.rows.empty()) {
            _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(block));
        }
    }

    // The index of the row object, or the size when it is not here.
    size_t indexOf(const Row *row) const {
        return findIndex([row](const Row &r) { return &r == row; });
    }

    // The index of the first row that satisfies the test, or the size.
    template <class Test> size_t findIndex(const Test &test) const {
        size_t before = 0;
        for (const Block &b : _blocks) {
            for (size_t i = 0; i < b.rows.size(); ++i) {
                if (test(*b.rows[i])) {
                    return before + i;
                }
            }
            before += b.rows.size();
        }
        return _count;
    }

    std::vector<std::shared_ptr<Row>> list() const {
        std::vector<std::shared_ptr<Row>> out;
        out.reserve(_count);
        for (const Block &b : _blocks) {
            out.insert(out.end(), b.rows.begin(), b.rows.end());
        }
        return out;
    }

  private:
    static constexpr size_t kBlockRows = 256;
    struct Block {
        std::vector<std::shared_ptr<Row>> rows;
        std::vector<QString> keys;
    };

    static bool _greater(const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseSensitive) > 0;
    }

    // The block that holds the row of the index; the index becomes the
    // row's place in that block.
    size_t _blockOf(size_t *index) const {
        for (size_t block = 0; block < _blocks.size(); ++block) {
            if (*index < _blocks[block].rows.size()) {
                return block;
            }
            *index -= _blocks[block].rows.size();
        }
        return _blocks.size() - 1;
    }

    std::vector<Block> _blocks;
    size_t _count = 0;
};
