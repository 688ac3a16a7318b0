/*
 * Tree menu for the left frame of the configuration site.
 *
 *   d = new dTree('d');      // 'd' is the global variable holding the tree
 *   d.add(id, pid, name, url, title, target, icon, iconOpen, open);
 *   document.write(d);
 *
 * Ids need not be unique. Nodes are kept in the order they were added and
 * are addressed internally by that position. A node hangs under the first
 * node that carries its parent id; nodes with pid -1 are roots. A node whose
 * parent cannot be reached from a root is not drawn.
 *
 * Open folders are remembered in the cookie "cs<objName>" as the positions
 * of the open nodes joined by dots ("3.7"), or "-" when none is open.
 */

function dTree(objName) {
	this.name = objName;
	this.config = {
		lines: true,    // connector lines between nodes
		icons: true,    // folder / page icons in front of the names
		cookies: true,  // remember which folders are open
		target: ''      // link target when a node gives none
	};
	this.img = {
		root: 'base.gif',
		folder: 'folder.gif',
		folderOpen: 'folderopen.gif',
		page: 'page.gif',
		empty: 'empty.gif',
		line: 'line.gif',
		join: 'join.gif',
		joinBottom: 'joinbottom.gif',
		plus: 'plus.gif',
		plusBottom: 'plusbottom.gif',
		minus: 'minus.gif',
		minusBottom: 'minusbottom.gif',
		noLinesPlus: 'nolines_plus.gif',
		noLinesMinus: 'nolines_minus.gif'
	};
	this.items = [];
	this.roots = [];
	this.sel = -1;
	this.cookieName = 'cs' + objName;
}

dTree.prototype.add = function (id, pid, name, url, title, target, icon, iconOpen, open) {
	this.items.push({
		id: String(id),
		pid: String(pid),
		name: name == null ? '' : String(name),
		url: url || '',
		title: title || '',
		target: target || '',
		icon: icon || '',
		iconOpen: iconOpen || '',
		open: !!open,
		kids: [],
		last: false,
		root: false,
		reach: false,
		drawn: false
	});
};

// Work out roots and children. Safe to call again at any time.
dTree.prototype.link = function () {
	var first = {}, i, n, p;
	this.roots = [];
	for (i = 0; i < this.items.length; i++) {
		n = this.items[i];
		n.kids = [];
		n.last = n.root = n.reach = n.drawn = false;
		if (!first.hasOwnProperty(n.id)) first[n.id] = i;
	}
	for (i = 0; i < this.items.length; i++) {
		n = this.items[i];
		if (n.pid === '-1') {
			n.root = true;
			this.roots.push(i);
		} else if (first.hasOwnProperty(n.pid) && first[n.pid] !== i) {
			this.items[first[n.pid]].kids.push(i);
		}
	}
	for (i = 0; i < this.items.length; i++) {
		n = this.items[i];
		if (n.kids.length) this.items[n.kids[n.kids.length - 1]].last = true;
	}
	// Mark what hangs under a root; the flag also stops the walk on a cycle.
	p = this.roots.slice(0);
	while (p.length) {
		n = this.items[p.pop()];
		if (n.reach) continue;
		n.reach = true;
		p = p.concat(n.kids);
	}
};

dTree.prototype.toString = function () {
	var h = '<div class="dtree">\n', i;
	this.link();
	this.loadState();
	for (i = 0; i < this.roots.length; i++) h += this.row(this.roots[i], '');
	return h + '</div>\n';
};

// HTML of node i followed by its children. indent holds the images for
// the ancestor columns.
dTree.prototype.row = function (i, indent) {
	var n = this.items[i], me = this.name, hasKids = n.kids.length > 0, h, tip, k, sub;
	if (n.drawn) return '';  // each node is placed once, whatever the ids say
	n.drawn = true;

	h = '<div>' + indent;
	if (!n.root) {
		if (hasKids) {
			// The joint image alone gives the link no name a screen reader could say.
			h += '<a href="#" aria-label="Open or close ' + this.attr(n.name.replace(/<[^>]*>/g, '')) + '"' +
				' onclick="' + me + '.toggle(' + i + ');return false;">' +
				'<img id="' + this.eid('j', i) + '" src="' + this.joint(i) + '" alt="" /></a>';
		} else {
			h += this.pic(this.joint(i));
		}
	}
	if (this.config.icons) {
		h += '<img id="' + this.eid('i', i) + '" src="' + this.attr(this.icon(i)) + '" alt="" />';
	}

	tip = ' title="' + this.attr(n.title || n.name.replace(/<[^>]*>/g, '')) + '"';
	if (n.url) {
		k = n.target || this.config.target;
		h += '<a id="' + this.eid('a', i) + '" class="' + (i === this.sel ? 'nodeSel' : 'node') + '"' +
			' href="' + this.attr(n.url) + '"' + tip + (k ? ' target="' + this.attr(k) + '"' : '') +
			' onclick="' + me + '.select(' + i + ');">' + n.name + '</a>';
	} else if (hasKids && !n.root) {
		h += '<a class="node" href="#"' + tip + ' onclick="' + me + '.toggle(' + i + ');return false;">' +
			n.name + '</a>';
	} else {
		h += '<a class="node"' + tip + '>' + n.name + '</a>';
	}
	h += '</div>\n';

	if (hasKids) {
		sub = n.root ? indent
			: indent + this.pic(n.last || !this.config.lines ? this.img.empty : this.img.line);
		h += '<div id="' + this.eid('c', i) + '" class="clip" style="display:' +
			(n.root || n.open ? 'block' : 'none') + '">\n';
		for (k = 0; k < n.kids.length; k++) h += this.row(n.kids[k], sub);
		h += '</div>\n';
	}
	return h;
};

// Connector image in front of node i: line joint, plus or minus.
dTree.prototype.joint = function (i) {
	var n = this.items[i], m = this.img, lines = this.config.lines;
	if (!n.kids.length) return lines ? (n.last ? m.joinBottom : m.join) : m.empty;
	if (!lines) return n.open ? m.noLinesMinus : m.noLinesPlus;
	if (n.open) return n.last ? m.minusBottom : m.minus;
	return n.last ? m.plusBottom : m.plus;
};

// Icon of node i. Nodes without a link count as folders.
dTree.prototype.icon = function (i) {
	var n = this.items[i], m = this.img, open = n.open || n.root;
	if (n.icon) return open && n.iconOpen ? n.iconOpen : n.icon;
	if (n.root) return m.root;
	if (n.kids.length || !n.url) return open && n.kids.length ? m.folderOpen : m.folder;
	return m.page;
};

// Open or close a folder (plus/minus or folder name clicked).
dTree.prototype.toggle = function (i) {
	var n = this.items[i];
	if (!n || n.root || !n.kids.length) return;
	this.show(i, !n.open);
	this.saveState();
};

dTree.prototype.openAll = function () { this.setAll(true); };
dTree.prototype.closeAll = function () { this.setAll(false); };

dTree.prototype.setAll = function (open) {
	var i, n;
	this.link();
	for (i = 0; i < this.items.length; i++) {
		n = this.items[i];
		if (n.reach && !n.root && n.kids.length) this.show(i, open);
	}
	this.saveState();
};

// Set the open state of node i and bring the page in line with it.
dTree.prototype.show = function (i, open) {
	var e;
	this.items[i].open = open;
	if ((e = this.el('c', i))) e.style.display = open ? 'block' : 'none';
	if ((e = this.el('j', i))) e.src = this.joint(i);
	if ((e = this.el('i', i))) e.src = this.icon(i);
};

// Highlight the clicked link; the browser then follows it.
dTree.prototype.select = function (i) {
	var e;
	if (this.sel >= 0 && (e = this.el('a', this.sel))) e.className = 'node';
	this.sel = i;
	if ((e = this.el('a', i))) e.className = 'nodeSel';
	return true;
};

dTree.prototype.loadState = function () {
	var parts, i, v = null, open = {};
	if (!this.config.cookies || typeof document === 'undefined') return;
	parts = String(document.cookie || '').split(';');
	for (i = 0; i < parts.length; i++) {
		var p = parts[i].replace(/^\s+/, '');
		if (p.indexOf(this.cookieName + '=') === 0) v = p.substring(this.cookieName.length + 1);
	}
	if (v === null) return;  // no cookie yet: keep the open flags given to add()
	parts = v.split('.');
	for (i = 0; i < parts.length; i++) open[parts[i]] = true;
	for (i = 0; i < this.items.length; i++) this.items[i].open = open.hasOwnProperty(String(i));
};

dTree.prototype.saveState = function () {
	var list = [], i, n;
	if (!this.config.cookies || typeof document === 'undefined') return;
	for (i = 0; i < this.items.length; i++) {
		n = this.items[i];
		if (n.open && n.reach && !n.root && n.kids.length) list.push(i);
	}
	document.cookie = this.cookieName + '=' + (list.length ? list.join('.') : '-') + '; path=/';
};

// Small helpers.
dTree.prototype.eid = function (kind, i) { return this.name + '_' + kind + i; };
dTree.prototype.el = function (kind, i) {
	return typeof document !== 'undefined' && document.getElementById ?
		document.getElementById(this.eid(kind, i)) : null;
};
dTree.prototype.pic = function (src) { return '<img src="' + this.attr(src) + '" alt="" />'; };
dTree.prototype.attr = function (s) {
	return String(s).replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
};
