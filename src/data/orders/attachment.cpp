/*
 * Copies a server attachment into a cache folder, under a file name cut down to plain characters.
 */
#include "data/orders/attachment.h"

#include "core/ids.h"
#include "core/openable_file.h"
#include "core/text.h"
#include "net/server_operations.h"

#include <algorithm>
#include <set>

namespace moravel::data::orders {

fs::path fetch_po_attachment_copy(const data::DataContext& ctx, std::string_view server_path, const fs::path& cache_dir) {
    ctx.ensure_local_server_running();
    std::string name = domain::orders::po_attachment_display_name(server_path);
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ' ') safe.push_back(c);
    // A leading dot gets a stem, so ".pdf" becomes "attachment.pdf"; a name with nothing left
    // becomes "attachment".
    if (safe.empty() || safe.front() == '.') safe = "attachment" + safe;
    // A folder of its own keeps attachments with equal names apart.
    const fs::path destination = cache_dir / new_hex_id().substr(0, 12) / safe;
    return net::download_server_file(ctx.server_settings(), server_path, destination);
}

}  // namespace moravel::data::orders
