// mutool run page_texts.js LIST: for each line "path<TAB>password" of the file
// LIST, prints one line of JSON: the text of each page of that file and its
// information (title, author, subject), or null when mutool cannot open it.
var lines = read(scriptArgs[0]).split("\n");
for (var l = 0; l < lines.length; l++) {
    if (lines[l] === "") continue;
    var fields = lines[l].split("\t");
    var result = null;
    try {
        var doc = new Document(fields[0]);
        if (doc.needsPassword()) doc.authenticatePassword(fields[1]);
        var pages = [];
        for (var i = 0; i < doc.countPages(); i++) {
            var text = "";
            doc.loadPage(i).toStructuredText().walk({
                onChar: function (c) {
                    text += c;
                }
            });
            pages.push(text);
        }
        var info = [];
        var keys = ["Title", "Author", "Subject"];
        for (var k = 0; k < keys.length; k++) info.push(doc.getMetaData("info:" + keys[k]));
        result = {pages: pages, info: info};
    } catch (e) {
        result = null;
    }
    print(JSON.stringify(result));
}
