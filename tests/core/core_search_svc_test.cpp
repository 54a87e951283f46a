/*
 * Tests the per-tab search service: a search request goes through the worker queue and becomes
 * active only when the receiving side adds it, colours come from the global per-pattern cache
 * COLORS, and removal matches searches by id. Tab pairs a queue with a shared service, and its
 * activate drains AddSearch messages into the service as the processor would. Tests that need a
 * known state call add_search_with_findings under a write lock instead.
 */
#include <gtest/gtest.h>

#include "pipeline/kube_svc.hpp"
#include "pipeline/util.hpp"

using namespace veltra;

namespace {

struct Tab {
    Tab() {
        auto [t, r] = make_worker_queue();
        tx = std::move(t);
        rx = std::move(r);
        // The service keeps the sender, so requests made through it land on rx, where activate
        // reads them.
        svc = make_shared_search_svc(tx, {});
    }
    // The processor's part, as far as these tests need it: make queued searches active.
    void activate() {
        // try_recv comes back empty once nothing is queued, so this drains without blocking;
        // messages other than AddSearch are dropped.
        while (auto m = rx.try_recv()) {
            if (auto* a = std::get_if<WorkerMsg::AddSearch>(&m->value))
                svc->write()->add_search_with_findings(a->search, {});
        }
    }
    WorkerSender tx;
    WorkerReceiver rx;
    SharedSearchSvc svc;
};

// Each call gets a fresh id unless one is given, so two searches made with one id count as the
// same key in findings.
SearchPtr make_search(std::string name, Uuid id = Uuid::new_v4()) {
    return std::make_shared<Search>(*Regex::compile(name), id, name, U'x', Color32::rgb(1, 2, 3));
}

}  // namespace

TEST(CoreSearchSvc, NewHasOneEmptyFindingsListPerSearch) {
    auto [tx, rx] = make_worker_queue();
    auto a = make_search("a"), b = make_search("b");
    SearchSvc svc(tx, {a, b});
    ASSERT_EQ(svc.searches.size(), 2u);
    EXPECT_EQ(svc.searches[0], a);
    EXPECT_EQ(svc.findings.size(), 2u);
    EXPECT_TRUE(svc.findings.at(b).empty());
    EXPECT_TRUE(svc.timeline.empty());
    EXPECT_TRUE(svc.minutes.empty());
}

TEST(CoreSearchSvc, SearchIsActiveOnlyAfterTheProcessorTakesIt) {
    Tab tab;
    auto id = Uuid::new_v4();
    ASSERT_TRUE(tab.svc->read()->search(id, "Timeouts", "timeout", std::nullopt).has_value());
    // search only queues an AddSearch, so nothing is active before activate runs.
    EXPECT_TRUE(tab.svc->read()->searches.empty());
    tab.activate();
    auto svc = tab.svc->read();
    ASSERT_EQ(svc->searches.size(), 1u);
    const auto& s = *svc->searches[0];
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.regex.pattern(), "timeout");
    EXPECT_EQ(s.label.read()->name, "Timeouts");
    EXPECT_EQ(s.label.read()->icon, U'\u23FA');
}

TEST(CoreSearchSvc, ColoursArePerPatternForTheRun) {
    Tab one, two;
    ASSERT_TRUE(one.svc->read()->search(std::nullopt, "a", "shared-pattern-1", std::nullopt));
    // COLORS is shared across tabs and the whole run, so the second tab gets the colour the first
    // stored for the same pattern.
    ASSERT_TRUE(two.svc->read()->search(std::nullopt, "b", "shared-pattern-1", std::nullopt));
    // A given colour is used as it is and leaves the cache alone.
    ASSERT_TRUE(two.svc->read()->search(std::nullopt, "c", "given-pattern-1", Color32::rgb(1, 1, 1)));
    EXPECT_FALSE(COLORS.read()->contains("given-pattern-1"));
    // This time no colour is given for the pattern, so one is generated now and stored.
    ASSERT_TRUE(two.svc->read()->search(std::nullopt, "d", "given-pattern-1", std::nullopt));
    one.activate();
    two.activate();
    auto c1 = one.svc->read()->searches[0]->label.read()->color;
    auto c2 = two.svc->read()->searches[0]->label.read()->color;
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(two.svc->read()->searches[1]->label.read()->color, Color32::rgb(1, 1, 1));
    auto generated = two.svc->read()->searches[2]->label.read()->color;
    EXPECT_NE(generated, Color32::rgb(1, 1, 1));
    EXPECT_EQ(COLORS.read()->at("given-pattern-1"), generated);

    // Two hundred new patterns go into the cache; every stored colour, ones from other tests too,
    // must have each channel in 100..200 and full alpha.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(one.svc->read()->search(std::nullopt, "n", "range-" + std::to_string(i), std::nullopt));
    for (const auto& [pattern, c] : *COLORS.read()) {
        for (auto ch : {c.r, c.g, c.b}) {
            EXPECT_GE(ch, 100) << pattern;
            EXPECT_LE(ch, 200) << pattern;
        }
        EXPECT_EQ(c.a, 255);
    }
}

TEST(CoreSearchSvc, InvalidPatternIsAnErrorAndChangesNothing) {
    Tab tab;
    auto r = tab.svc->read()->search(std::nullopt, "bad", "(unclosed", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("missing )"), std::string::npos) << r.error().message;
    // A bad pattern fails before any colour is cached or any message is sent, unlike the closed
    // queue below.
    EXPECT_FALSE(COLORS.read()->contains("(unclosed"));
    EXPECT_FALSE(tab.rx.try_recv().has_value());
}

TEST(CoreSearchSvc, ClosedQueueIsAnError) {
    Tab tab;
    { auto gone = std::move(tab.rx); }
    auto r = tab.svc->read()->search(std::nullopt, "late", "late-pattern", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "channel closed");
    EXPECT_TRUE(COLORS.read()->contains("late-pattern"));  // the colour was already stored
}

TEST(CoreSearchSvc, FromSavedSearchKeepsLookButTakesANewId) {
    SavedSearch saved{Uuid::new_v4(), "Errors", *Regex::compile("error"), Color32::rgb(233, 64, 64),
                      U'\uE000',      true};
    auto a = Search::from_saved_search(saved);
    auto b = Search::from_saved_search(saved);
    EXPECT_NE(a->id, saved.id);
    EXPECT_NE(a->id, b->id);
    // The new search shares the saved query's regex object.
    EXPECT_TRUE(a->regex.same_object(saved.query));
    auto label = a->label.read();
    EXPECT_EQ(label->name, "Errors");
    EXPECT_EQ(label->icon, U'\uE000');
    EXPECT_EQ(label->color, Color32::rgb(233, 64, 64));
}

TEST(CoreSearchSvc, RemoveByAnEqualIdCopy) {
    Tab tab;
    auto id = Uuid::new_v4();
    auto active = make_search("a", id), other = make_search("b");
    auto row = LogData::make(1, true, "a");
    {
        auto svc = tab.svc->write();
        svc->add_search_with_findings(active, {row});
        svc->add_search_with_findings(other, {});
        svc->timeline[active][60] = 1;
        svc->minutes.insert(60);
    }
    // The mark is added after setup, so the test can check that removal leaves it in place.
    row->matches.write()->push_back(active);

    // Removal matches on id: a different object with the same id removes active, while minutes is
    // left as it was.
    tab.svc->write()->remove_search(make_search("copy", id));
    auto svc = tab.svc->read();
    ASSERT_EQ(svc->searches.size(), 1u);
    EXPECT_EQ(svc->searches[0], other);
    EXPECT_FALSE(svc->findings.contains(active));
    EXPECT_FALSE(svc->timeline.contains(active));
    EXPECT_EQ(svc->minutes.size(), 1u);

    // The row keeps its mark until the search object goes, then readers skip it.
    EXPECT_EQ(row->matches.read()->live().size(), 1u);
    active.reset();
    // The entry stays in the list, but live() leaves out searches whose object has gone.
    EXPECT_EQ(row->matches.read()->size(), 1u);
    EXPECT_TRUE(row->matches.read()->live().empty());
}

TEST(CoreSearchSvc, AddingAnEqualSearchTwiceKeepsTwoEntriesAndOneFindingsList) {
    Tab tab;
    auto id = Uuid::new_v4();
    auto first = make_search("a", id);
    auto row = LogData::make(1, true, "a");
    auto svc = tab.svc->write();
    svc->add_search_with_findings(first, {row});
    // The second add appends to searches, but since it has the same id it replaces the first one's
    // findings entry.
    svc->add_search_with_findings(make_search("again", id), {});
    EXPECT_EQ(svc->searches.size(), 2u);
    ASSERT_EQ(svc->findings.size(), 1u);
    EXPECT_TRUE(svc->findings.at(first).empty());  // replaced by the later list
    svc->remove_search(make_search("absent"));
    EXPECT_EQ(svc->searches.size(), 2u);
}
