/*
 * Turns a track count and a length range into a repeatable list of plans, each with a synthesis
 * recipe, a title, an artist and a cache identity. Recipe values come from a generator seeded per
 * index, while titles and artists share one generator across the loop, so the order of draws
 * matters. Recipe, title and artist are then hashed into the source key and file stem, and a
 * change to any of them makes a new track.
 */
#include "library_plan.h"
#include "seeded_random.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace orvanta::demo {

namespace {

// Russian adjectives agree with the noun's gender, so both forms are kept and the noun list
// decides which is used.
struct Adjective
{
    std::string_view masculine;
    std::string_view feminine;
};

// Editing or reordering these name lists shifts the draws, and with them titles, source keys and
// cached files.
constexpr std::array<Adjective, 16> kAdjectives = {{
    {"Тёплый", "Тёплая"},
    {"Медленный", "Медленная"},
    {"Янтарный", "Янтарная"},
    {"Тихий", "Тихая"},
    {"Бархатный", "Бархатная"},
    {"Летний", "Летняя"},
    {"Северный", "Северная"},
    {"Золотой", "Золотая"},
    {"Ночной", "Ночная"},
    {"Лунный", "Лунная"},
    {"Мягкий", "Мягкая"},
    {"Дальний", "Дальняя"},
    {"Солнечный", "Солнечная"},
    {"Морской", "Морская"},
    {"Городской", "Городская"},
    {"Ясный", "Ясная"},
}};

constexpr std::array<std::string_view, 14> kMasculineNouns = {
    "рассвет", "бульвар", "ветер",   "берег", "город", "закат", "свет",
    "туман",   "сад",     "полдень", "маяк",  "вечер", "круиз", "балкон"};
constexpr std::array<std::string_view, 12> kFeminineNouns = {
    "гавань", "волна",    "улица",   "терраса", "набережная", "весна",
    "ночь",   "прогулка", "мелодия", "река",    "аллея",      "площадь"};

constexpr std::array<std::string_view, 16> kArtists = {
    "Lumen Trio",   "Оркестр Полночь", "Mira Sol",        "Тихий Дом",
    "Neon Sail",    "Kora Bay",        "Ансамбль Янтарь", "Sunday Loft",
    "Ветер и Медь", "Blue Orchard",    "Ola Winter",      "Северное Сияние",
    "Cedar Lane",   "Дуэт Бриз",       "Paper Moons",     "Soft Harbour"};

// Zero padding gives exactly 16 digits, which fit the buffer with the terminator and guarantee the
// ten taken for the file stem.
std::string hexOf(std::uint64_t value)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

std::vector<GeneratedTrackPlan> planGeneratedTracks(int count, int minSeconds, int maxSeconds)
{
    std::vector<GeneratedTrackPlan> plans;
    std::set<std::string> titles;
    // Draws run in index order, so raising the count from 60 to 80 leaves the first 60 names as
    // they were.
    SeededRandom names(0x4f7276616e7461ull);
    for (int index = 0; index < count; ++index) {
        SeededRandom random(0x5eed0000ull + static_cast<std::uint64_t>(index) * 7919);
        GeneratedTrackPlan plan;
        plan.index = index;
        plan.genre = index % static_cast<int>(kGenres.size());
        const GenreSpec &genre = kGenres[static_cast<std::size_t>(plan.genre)];

        TrackRecipe &recipe = plan.recipe;
        recipe.seed = random.next();
        recipe.style = plan.genre;
        // Both ends are included: a range of 90 to 100 draws from 11 values and adds 0 to 10.
        recipe.bpm = genre.bpmMin
                     + static_cast<int>(
                         random.below(static_cast<std::size_t>(genre.bpmMax - genre.bpmMin + 1)));
        recipe.keyRoot = static_cast<int>((static_cast<std::size_t>(index) * 7 + random.below(12))
                                          % 12);
        recipe.minor = random.uniform() < 0.5;
        recipe.seconds = minSeconds + random.uniform() * (maxSeconds - minSeconds);
        // Rounded to milliseconds; a draw of 0.5 gives 0.9 seconds, and the line below turns 0.5
        // into -16 dB.
        recipe.leadIn = std::round((0.2 + random.uniform() * 1.4) * 1000) / 1000;
        recipe.loudnessDb = std::round((-20 + random.uniform() * 8) * 10) / 10;

        // Names: adjective and noun in agreement, never the same title twice.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const Adjective &adjective = kAdjectives[names.below(kAdjectives.size())];
            const bool feminine = names.uniform() < 0.5;
            std::string title =
                std::string(feminine ? adjective.feminine : adjective.masculine) + " "
                + std::string(feminine ? kFeminineNouns[names.below(kFeminineNouns.size())]
                                       : kMasculineNouns[names.below(kMasculineNouns.size())]);
            // The lists allow 16 * (14 + 12) = 416 titles, so a large count must repeat. The 200th
            // attempt is accepted regardless and gets the track number appended, so no plan is
            // left untitled.
            if (titles.insert(title).second || attempt == 199) {
                plan.title = attempt == 199 ? title + " " + std::to_string(index + 1) : title;
                break;
            }
        }
        plan.artist = std::string(kArtists[names.below(kArtists.size())]);

        // The version leads the text, so raising it changes all keys and has the tracks made
        // again. The separators keep neighbouring numbers from running together, as 12 and 3 would
        // with 1 and 23.
        const std::string recipeText =
            std::to_string(kGeneratorVersion) + "|" + std::to_string(recipe.seed) + "|"
            + std::to_string(recipe.style) + "|" + std::to_string(recipe.bpm) + "|"
            + std::to_string(recipe.keyRoot) + "|" + std::to_string(recipe.minor) + "|"
            + std::to_string(recipe.seconds) + "|" + std::to_string(recipe.leadIn) + "|"
            + std::to_string(recipe.loudnessDb) + "|" + plan.title + "|" + plan.artist;
        const std::string hash = hexOf(fnv1a(recipeText));
        plan.sourceKey = "generated:" + hash;
        char stem[64];
        std::snprintf(stem, sizeof stem, "g%04d-%s", index + 1, hash.substr(0, 10).c_str());
        plan.fileStem = stem;
        plans.push_back(std::move(plan));
    }
    return plans;
}

} // namespace orvanta::demo
