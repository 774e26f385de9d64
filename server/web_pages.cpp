/*
 * Serves three static HTML pages in Russian: a home page, the legal documents and an explanation
 * of the venue certificate. Each route handler passes a title and a body fragment to a shared
 * sender, which sets the headers and wraps the fragment in one common layout. The handlers capture
 * nothing and read nothing from the request, so they share no state between request threads.
 */
#include "service_context.h"
#include "text_util.h"

namespace orvanta::demo {

namespace {

// Only the title is escaped. The body is inserted as markup, so a caller that puts outside text
// into it must pass that text through htmlEscaped first. The fragment lands inside main, between
// the brand line and the footer note, and needs no html or body tags of its own.
std::string page(std::string_view title, std::string_view body)
{
    std::string html = R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";
    // The first literal ends with an open title tag and the next one closes it, so these appends
    // must stay in this order.
    html += htmlEscaped(title);
    html += R"( — Orvanta</title>
<style>
body { margin: 0; background: #101015; color: #ECECF1; font: 16px/1.55 system-ui, sans-serif; }
main { max-width: 760px; margin: 0 auto; padding: 40px 24px 64px; }
a { color: #A995FF; }
h1 { font-size: 30px; margin: 0 0 8px; }
h2 { font-size: 20px; margin: 32px 0 8px; }
.brand { color: #7B5CFF; font-weight: 700; letter-spacing: .02em; }
.muted { color: #9A9AA8; }
.card { background: #1A1A22; border: 1px solid #2A2A36; border-radius: 18px; padding: 20px 24px; margin: 16px 0; }
ol, ul { padding-left: 22px; }
</style>
</head>
<body><main>
<p class="brand">Orvanta · Легальная музыка для заведений</p>
)";
    html += body;
    html += R"(
<p class="muted">Демонстрационный сервер Orvanta. Документы на этой странице — образец для проверки приложения.</p>
</main></body>
</html>
)";
    return html;
}

// no-cache lets a browser keep a copy but makes it check with the server before reuse, so edited
// text shows up on the next visit. nosniff holds the browser to the declared type, and the charset
// there matches the UTF-8 Cyrillic in the literals.
void sendPage(httplib::Response &response, std::string_view title, std::string_view body)
{
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(page(title, body), "text/html; charset=utf-8");
}

} // namespace

// The context parameter is unnamed because no page depends on it; the handlers stay valid whatever
// its lifetime.
void registerWebPages(httplib::Server &server, ServiceContext &)
{
    server.Get("/", [](const httplib::Request &, httplib::Response &response) {
        // The raw string ends at the first closing parenthesis followed directly by a double
        // quote, so page text can't contain that pair. The two links must match the paths
        // registered below.
        sendPage(response, "Orvanta", R"(
<h1>Orvanta</h1>
<p>Фоновая музыка для кафе, ресторанов, магазинов и салонов — с правами на публичное исполнение.</p>
<div class="card">
<p><a href="/legal">Документы</a> — пользовательское соглашение и лицензионные условия.</p>
<p><a href="/settings/certificate">Сертификат на заведение</a> — подтверждение законного использования музыки.</p>
</div>
)");
    });

    // The personal data section describes what createSchema has tables for: e-mail address,
    // password hash, playlists, favourites and plays. A change to what is stored there calls for a
    // look at this text too.
    server.Get("/legal", [](const httplib::Request &, httplib::Response &response) {
        sendPage(response, "Документы", R"(
<h1>Документы</h1>
<p class="muted">Редакция для демонстрационного сервера</p>

<h2>Пользовательское соглашение</h2>
<p>Сервис Orvanta предоставляет заведению доступ к каталогу фоновой музыки для воспроизведения
в помещении заведения. Учётная запись принадлежит заведению; сотрудники входят под ней с компьютера
или телефона заведения.</p>

<h2>Лицензия на публичное исполнение</h2>
<ol>
<li>Вся музыка каталога лицензирована для публичного исполнения в заведениях.</li>
<li>Лицензия действует, пока у заведения есть действующая подписка.</li>
<li>Треки, скачанные для воспроизведения без интернета, можно проигрывать только в приложении Orvanta.</li>
<li>Запрещено копировать, продавать или передавать записи третьим лицам.</li>
</ol>

<h2>Персональные данные</h2>
<p>Мы храним адрес электронной почты, хэш пароля, список плейлистов и избранного, а также историю
прослушиваний, чтобы показывать недавние треки. Пароли хранятся только в виде хэша.</p>

<h2>Контакты</h2>
<p>Вопросы по документам и лицензиям: <a href="mailto:legal@orvanta.local">legal@orvanta.local</a>.</p>
)");
    });

    // Purely informative: the steps describe a personal account area, and the closing line tells
    // the reader that this server issues no certificates.
    server.Get("/settings/certificate", [](const httplib::Request &, httplib::Response &response) {
        sendPage(response, "Сертификат на заведение", R"(
<h1>Сертификат на заведение</h1>
<p>Сертификат подтверждает, что музыка в вашем заведении звучит законно: по лицензии Orvanta
и с выплатой вознаграждения правообладателям. Покажите его при проверке.</p>

<div class="card">
<h2>Как оформить</h2>
<ol>
<li>Войдите в личный кабинет на сайте под учётной записью заведения.</li>
<li>Укажите название, юридическое лицо и адрес заведения.</li>
<li>Скачайте сертификат в PDF и распечатайте его или храните на телефоне.</li>
</ol>
</div>

<div class="card">
<h2>Что в сертификате</h2>
<ul>
<li>название и адрес заведения;</li>
<li>номер договора и срок действия подписки;</li>
<li>перечень прав на публичное исполнение музыки каталога.</li>
</ul>
</div>

<p class="muted">На демонстрационном сервере сертификаты не выдаются.</p>
)");
    });
}

} // namespace orvanta::demo
