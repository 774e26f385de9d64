#pragma once

#include "audio_synth.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::demo {

// The fixed shape of the generated catalogue: its genres, the recipe and names
// of every generated track, and the curated collections.
struct GenreSpec
{
    std::string_view slug;
    std::string_view name;
    int bpmMin;
    int bpmMax;
    double hue; // cover colour, degrees
};

inline constexpr std::array<GenreSpec, 8> kGenres = {{
    {"lounge", "Лаунж", 92, 104, 30},
    {"deep-house", "Дип-хаус", 118, 124, 260},
    {"nu-disco", "Ню-диско", 112, 120, 320},
    {"jazz-hop", "Джаз-хоп", 82, 92, 20},
    {"ambient", "Эмбиент", 70, 80, 190},
    {"bossa-nova", "Босса-нова", 124, 136, 90},
    {"chillout", "Чиллаут", 86, 98, 160},
    {"synth-pop", "Синти-поп", 104, 116, 290},
}};

struct CollectionPlan
{
    std::string_view slug;
    std::string_view name;
    std::string_view category;              // "venue" or "mood"
    std::array<std::string_view, 3> genres; // preferred genre slugs, best first
    int bpmMin;
    int bpmMax;
    double hue;
};

inline constexpr std::array<CollectionPlan, 11> kCollections = {{
    {"coffee-morning", "Кофейня: утро", "venue", {"lounge", "bossa-nova", "jazz-hop"}, 80, 110, 35},
    {"restaurant-evening",
     "Ресторан: вечер",
     "venue",
     {"lounge", "jazz-hop", "bossa-nova"},
     80,
     130,
     15},
    {"bar-friday", "Бар: пятница", "venue", {"deep-house", "nu-disco", "synth-pop"}, 108, 128, 280},
    {"fitness-club",
     "Фитнес-клуб",
     "venue",
     {"nu-disco", "deep-house", "synth-pop"},
     110,
     140,
     340},
    {"fashion-boutique",
     "Бутик одежды",
     "venue",
     {"nu-disco", "deep-house", "lounge"},
     100,
     124,
     300},
    {"beauty-salon", "Салон красоты", "venue", {"chillout", "ambient", "lounge"}, 70, 104, 170},
    {"calm-morning", "Спокойное утро", "mood", {"ambient", "chillout", "lounge"}, 60, 100, 200},
    {"deep-focus", "Фокус и работа", "mood", {"ambient", "chillout", "jazz-hop"}, 60, 100, 220},
    {"energy-boost",
     "Заряд энергии",
     "mood",
     {"nu-disco", "synth-pop", "deep-house"},
     108,
     140,
     10},
    {"romantic-evening",
     "Романтический вечер",
     "mood",
     {"bossa-nova", "lounge", "jazz-hop"},
     80,
     136,
     330},
    {"celebration", "Праздник", "mood", {"nu-disco", "synth-pop", "bossa-nova"}, 104, 140, 50},
}};

struct GeneratedTrackPlan
{
    int index = 0;
    std::string sourceKey; // stable name of this recipe: changes when the recipe does
    std::string fileStem;
    std::string title;
    std::string artist;
    int genre = 0; // index into kGenres
    TrackRecipe recipe;
};

// Generator version: bump when the synthesiser's sound changes, so caches refresh.
inline constexpr int kGeneratorVersion = 1;

std::vector<GeneratedTrackPlan> planGeneratedTracks(int count, int minSeconds, int maxSeconds);

} // namespace orvanta::demo
